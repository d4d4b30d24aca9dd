// The file builtins (see the header).
//
// Index of this file
//   [SECTION] Paths and results
//   [SECTION] Binary files
//   [SECTION] Text files
//   [SECTION] File system and file search
//   [SECTION] File names, parameters and environment
//   [SECTION] INI files
//   [SECTION] ZIP and CSV
//   [SECTION] Registration and shutdown
#include "Files/Function/Function_File.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Function/Function_Http.h"
#include "Files/Function/Function_Json.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_BufferFiles.h"
#include "Files/IO/IniFile.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/IO/Support_Csv.h"
#include "Files/IO/Support_Directory.h"
#include "Files/IO/Zip_Unzip.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <vector>

// Builds the fixed signature that Function_Add is given, with F_ put before the script name; REG
// in InitFileFunctions pastes the same prefix, so the two must stay in step. A builtin hands its
// value back through Result, and some set it to a failure value first so that an early return
// needs no further work.
#define FILE_FN(name)                                                                                        \
    void F_##name(RValue& Result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
// The casts only quiet warnings about parameters a builtin does not read; argc and args can still
// be used after it. The last cast has no semicolon, because the line that uses the macro supplies
// one.
#define FILE_UNUSED                                                                                          \
    (void)self;                                                                                              \
    (void)other;                                                                                             \
    (void)argc;                                                                                              \
    (void)args

// [SECTION] Paths and results -----------------------------------------------------------------

namespace
{
// The slot number is the handle a script holds. Slot 0 is never handed out, so a missing handle,
// which ArgInt turns into 0, is refused like any other bad one. Binary and text files have a table
// each, so handle 1 can be open in both at once.
constexpr int32_t FILE_SLOTS = 32; // slots 1..31

// The argument at i when the call passed it, else an undefined value (a builtin
// reads only what it was given).
const RValue kUndefined = RValue_Undefined();
// Returns a pointer into args, or to the shared undefined value, so the caller never gets null and
// must not free or change what it gets.
const RValue* ArgAt(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? &args[i] : &kUndefined;
}
// Null stands for an argument that was not passed; callers test for it before they build a path.
// None of them frees the pointer.
const char* ArgText(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGS(args, i) : nullptr;
}
// A missing number reads as 0, which for a handle means "no slot" and for a mode means reading.
int32_t ArgInt(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGI32(args, i) : 0;
}
double ArgReal(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGR(args, i) : 0.0;
}

// Null becomes "", so callers can pass on the result of a lookup that found nothing without
// testing it first.
void SetText(RValue& r, const char* text)
{
    RValue_SetString(&r, text ? text : "");
}

// Copies the path out of the stack buffer so that it outlives the call. An empty result means the
// name was refused, and callers check for that before they open or write.
std::string SavePath(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(path, name);
    return path;
}
std::string BundlePath(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetBundlePath(path, name);
    return path;
}

// The save-area path when the file is there, else the bundle path when it is
// there, else the save-area path ("" when the name leaves both roots).
std::string ExistingOrSavePath(const char* name)
{
    // The save area is asked first, so a file written there hides the bundled one of the same
    // name. The last line serves names that exist nowhere yet, which is what lets a writing open
    // create a file.
    if (LoadSave_SaveFileExists(name)) return SavePath(name);
    if (LoadSave_BundleFileExists(name)) return BundlePath(name);
    return SavePath(name);
}

// An empty path, which is how a refused name arrives here, is not a directory. Since stat follows
// links, a link to a directory counts as one.
bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// [SECTION] Binary files -----------------------------------------------------------------------

struct BinarySlot
{
    // Kept apart from the file pointer because a slot can be taken while it has no file:
    // file_bin_rewrite leaves it so when the reopening fails. The slot then stays taken until
    // file_bin_close.
    bool used = false;
    char* path = nullptr;
    // 0 reads, 1 writes, and other values open for both. file_bin_read_byte refuses mode 1 and
    // file_bin_write_byte does nothing in mode 0.
    int32_t mode = 0;
    LoadSaveFile* file = nullptr;
};
BinarySlot g_BinaryFiles[FILE_SLOTS];

// Raises no error itself, so that each caller can word its own. The range is tested before the
// table is indexed.
BinarySlot* OpenBinary(RValue* args, int32_t argc)
{
    const int32_t slot = ArgInt(args, argc, 0);
    if (slot < 1 || slot >= FILE_SLOTS || !g_BinaryFiles[slot].used) return nullptr;
    return &g_BinaryFiles[slot];
}

// Allocates size() + 1 bytes and copies the terminator along with the text. The slot that stores
// the copy owns it and releases it with MemMgr_Free; null means the allocation failed.
char* CopyText(const std::string& s)
{
    char* p = (char*)MemMgr_AllocNoClear(s.size() + 1);
    if (p) memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Reports true in wrote when there was a file and closing it succeeded; wrote may be null when
// nobody wants the answer. The path is freed before the slot is reset, since the reset drops the
// pointer and makes the slot free for the next open.
void CloseBinary(BinarySlot& s, bool* wrote)
{
    bool ok = s.file && LoadSave_FClose(s.file);
    if (wrote) *wrote = ok;
    MemMgr_Free(s.path);
    s = BinarySlot{};
}

FILE_FN(file_bin_open)
{
    FILE_UNUSED;
    // Set before anything can fail, so that each early return below hands the script -1.
    RValue_SetReal(Result, -1);
    const char* name = ArgText(args, argc, 0);
    const int32_t mode = ArgInt(args, argc, 1);
    // Takes the lowest free slot. When all 31 are taken the loop stops at 32, which is the test
    // for the error below.
    int32_t slot = 1;
    while (slot < FILE_SLOTS && g_BinaryFiles[slot].used)
        ++slot;
    if (slot >= FILE_SLOTS)
    {
        VM_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    // The path is empty when no name was passed or when the name leaves both roots; the test below
    // refuses both cases.
    const std::string path = name ? ExistingOrSavePath(name) : std::string();
    // Any mode other than 0 and 1 gets "rw", and everything but 0 counts as writing.
    const char* modeText = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    // A path outside the save area may only be read (the bundle).
    const bool writable = mode != 0;
    if (path.empty() || (writable && !LoadSave_IsUnder(path.c_str(), iOS_GetSavePath()) &&
                         SavePath(path.c_str()).empty()))
    {
        g_ConsoleOutput.Output("Error opening binary file %s\n", name ? name : "");
        return;
    }
    // Missing directories are made before the open and only for a writing mode, so reading never
    // creates anything on disk.
    if (writable) File_CreateParentDirectory(path);
    LoadSaveFile* f = LoadSave_FOpen(path.c_str(), modeText);
    if (!f)
    {
        g_ConsoleOutput.Output("Error opening binary file %s\n", name ? name : "");
        return;
    }
    // The slot is filled in only once the file is open, so a failed open leaves it free for the
    // next call.
    BinarySlot& s = g_BinaryFiles[slot];
    s.used = true;
    s.path = CopyText(path);
    s.mode = mode;
    s.file = f;
    RValue_SetReal(Result, slot);
}

// Empties the file by closing it and opening the same path again with "wb+". The handle stays the
// same, but the mode becomes 1, so from then on file_bin_read_byte raises its error and
// file_bin_close can return 1.
FILE_FN(file_bin_rewrite)
{
    FILE_UNUSED;
    BinarySlot* s = OpenBinary(args, argc);
    if (!s)
    {
        VM_Error("Trying to rewrite unopened file.");
        return;
    }
    LoadSave_FClose(s->file);
    s->file = LoadSave_FOpen(s->path ? s->path : "", "wb+");
    if (s->file) LoadSave_FSeek(s->file, 0, 0);
    s->mode = 1;
}

FILE_FN(file_bin_close)
{
    FILE_UNUSED;
    RValue_SetReal(Result, 0);
    BinarySlot* s = OpenBinary(args, argc);
    if (!s)
    {
        VM_Error("Trying to close unopened file.");
        return;
    }
    // Read before CloseBinary, which resets the slot and with it the mode. The result is 1 only
    // for a file open for writing whose close succeeded; a file open for reading gives 0.
    const bool writable = s->mode != 0;
    bool wrote = false;
    CloseBinary(*s, &wrote);
    RValue_SetReal(Result, writable && wrote ? 1 : 0);
}

// Stricter than OpenBinary: a slot that is taken but has no file, as after a failed rewrite, is
// also reported as not opened. Callers can use the file of a returned slot without another test.
BinarySlot* OpenedOrError(RValue* args, int32_t argc)
{
    BinarySlot* s = OpenBinary(args, argc);
    if (!s || !s->file) VM_Error("File is not opened.");
    return s && s->file ? s : nullptr;
}

FILE_FN(file_bin_position)
{
    FILE_UNUSED;
    if (BinarySlot* s = OpenedOrError(args, argc)) RValue_SetReal(Result, (double)LoadSave_FTell(s->file));
}

// Takes the size from the count of bytes in the file's memory block, so the read and write
// position does not move.
FILE_FN(file_bin_size)
{
    FILE_UNUSED;
    if (BinarySlot* s = OpenedOrError(args, argc)) RValue_SetReal(Result, (double)s->file->buffer->used);
}

FILE_FN(file_bin_seek)
{
    FILE_UNUSED;
    if (BinarySlot* s = OpenedOrError(args, argc))
    {
        // A negative position is raised to 0, so -5 goes to the start. There is no upper limit
        // here; a position past the end is left to LoadSave_FSeek.
        const int64_t to = ArgInt(args, argc, 1);
        LoadSave_FSeek(s->file, to < 0 ? 0 : to, 0);
    }
}

FILE_FN(file_bin_read_byte)
{
    FILE_UNUSED;
    BinarySlot* s = OpenedOrError(args, argc);
    if (!s) return;
    // Reading past the end raises the same error as reading a file open for writing, and both give
    // 0. A stored zero byte also gives 0, so the value alone does not tell a script that the end
    // was reached.
    uint8_t byte = 0;
    if (s->mode == 1 || LoadSave_FRead(&byte, 1, 1, s->file) != 1)
    {
        VM_Error("Error reading byte.");
        RValue_SetReal(Result, 0);
        return;
    }
    RValue_SetReal(Result, byte);
}

FILE_FN(file_bin_write_byte)
{
    FILE_UNUSED;
    BinarySlot* s = OpenedOrError(args, argc);
    if (!s || s->mode == 0) return;
    // Only the low eight bits are kept: 256 is written as 0 and -1 as 255.
    const uint8_t byte = (uint8_t)(ArgInt(args, argc, 1) & 0xFF);
    LoadSave_FWrite(&byte, 1, 1, s->file);
}

// [SECTION] Text files -------------------------------------------------------------------------

struct TextSlot
{
    // TextFor compares this for equality, so a file opened for writing or appending cannot be read
    // through the same handle, nor the other way round.
    int32_t state = 0; // 0 closed, 1 reading, 2 writing
    // Null for a text opened from a string, which has no file on disk.
    char* path = nullptr;
    LoadSaveFile* file = nullptr;
};
TextSlot g_TextFiles[FILE_SLOTS];

// The lowest free text slot, with any path it still held freed; 0 after the
// error when none is free.
int32_t TakeTextSlot()
{
    for (int32_t i = 1; i < FILE_SLOTS; ++i)
        if (g_TextFiles[i].state == 0)
        {
            MemMgr_Free(g_TextFiles[i].path);
            g_TextFiles[i].path = nullptr;
            // The slot is not marked as taken here. SetTextSlot does that after the file has been
            // opened, so an open that fails in between needs no clean-up.
            return i;
        }
    VM_Error("Cannot open another file (maximum exceeded).");
    return 0;
}

// The one place where a text slot becomes taken. The slot owns the file from here on and keeps its
// own copy of the path, and the slot number becomes the script's handle.
void SetTextSlot(RValue& Result, int32_t slot, int32_t state, const std::string& path, LoadSaveFile* f)
{
    TextSlot& t = g_TextFiles[slot];
    t.state = state;
    t.path = path.empty() ? nullptr : CopyText(path);
    t.file = f;
    RValue_SetReal(Result, slot);
}

FILE_FN(file_text_open_read)
{
    FILE_UNUSED;
    RValue_SetReal(Result, -1);
    const int32_t slot = TakeTextSlot();
    if (!slot) return;
    const char* name = ArgText(args, argc, 0);
    std::string path;
    // Unlike ExistingOrSavePath this gives no path for a file that is in neither place, so a
    // missing file ends at the message below and never reaches the open.
    if (name && LoadSave_SaveFileExists(name)) path = SavePath(name);
    else if (name && LoadSave_BundleFileExists(name)) path = BundlePath(name);
    if (path.empty())
    {
        g_ConsoleOutput.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    LoadSaveFile* f = LoadSave_FOpen(path.c_str(), "rt");
    if (!f)
    {
        g_ConsoleOutput.Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    SetTextSlot(Result, slot, 1, path, f);
}

// Shared by the write and append builtins, which differ in the open mode and in the copy made
// below. The path always comes from the save area; the bundle is never written.
void OpenTextForWriting(RValue& Result, RValue* args, int32_t argc, bool append)
{
    RValue_SetReal(Result, -1);
    const int32_t slot = TakeTextSlot();
    if (!slot) return;
    const char* name = ArgText(args, argc, 0);
    const std::string path = name ? SavePath(name) : std::string();
    if (path.empty())
    {
        g_ConsoleOutput.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    // Appending to a file that only the bundle has first copies it to the save area, so the new
    // text follows the old. With "one" in the bundle and "two" appended, the save area ends up
    // with "onetwo" and the bundle still has "one"; later reads find the save-area file first.
    if (append && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name))
    {
        int32_t length = 0;
        char* data = LoadSave_ReadBundleFile(name, &length);
        if (data) LoadSave_WriteFile(path.c_str(), data, length);
        MemMgr_Free(data);
    }
    File_CreateParentDirectory(path);
    LoadSaveFile* f = LoadSave_FOpen(path.c_str(), append ? "a+" : "w");
    if (!f)
    {
        g_ConsoleOutput.Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    SetTextSlot(Result, slot, 2, path, f);
}

FILE_FN(file_text_open_write)
{
    FILE_UNUSED;
    OpenTextForWriting(Result, args, argc, false);
}

FILE_FN(file_text_open_append)
{
    FILE_UNUSED;
    OpenTextForWriting(Result, args, argc, true);
}

FILE_FN(file_text_open_from_string)
{
    FILE_UNUSED;
    RValue_SetReal(Result, -1);
    const int32_t slot = TakeTextSlot();
    if (!slot) return;
    // Only a real string is taken; a number is not turned into text. For another type VXGS is
    // still called, but its result is dropped and the handle stays -1.
    if (argc < 1 || RValue_Kind(args[0]) != RVK_String)
    {
        if (argc >= 1) VXGS(args, 0);
        g_ConsoleOutput.Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = RValue_StringText(args[0]);
    // The length comes from strlen, so the text ends at its first zero byte. The empty path makes
    // SetTextSlot store null.
    LoadSaveFile* f = LoadSave_FOpenMemory(text, strlen(text));
    if (!f) return;
    SetTextSlot(Result, slot, 1, std::string(), f);
}

FILE_FN(file_text_close)
{
    FILE_UNUSED;
    RValue_SetReal(Result, 0);
    const int32_t slot = ArgInt(args, argc, 0);
    if (slot < 1 || slot >= FILE_SLOTS)
    {
        VM_Error("Trying to close text file that has not been opened.");
        return;
    }
    TextSlot& t = g_TextFiles[slot];
    // Closing a slot that is already closed quietly gives 0, unlike file_bin_close, which raises
    // an error. Only a number outside 1..31 is an error here.
    if (t.state == 0) return;
    MemMgr_Free(t.path);
    // Read before the slot is reset below. As with binary files, 1 means that a file open for
    // writing was closed successfully.
    const bool writable = t.state == 2;
    const bool wrote = LoadSave_FClose(t.file);
    t = TextSlot{};
    RValue_SetReal(Result, writable && wrote ? 1 : 0);
}

// Returns the slot only when it is open in exactly the state asked for and has a file, so callers
// can use the file directly. Otherwise it raises the error for that state and returns null.
TextSlot* TextFor(RValue* args, int32_t argc, int32_t state)
{
    const int32_t slot = ArgInt(args, argc, 0);
    if (slot >= 1 && slot < FILE_SLOTS && g_TextFiles[slot].state == state && g_TextFiles[slot].file)
        return &g_TextFiles[slot];
    VM_Error(state == 1 ? "File is not opened for reading." : "File not opened for writing.");
    return nullptr;
}

FILE_FN(file_text_read_string)
{
    FILE_UNUSED;
    TextSlot* t = TextFor(args, argc, 1);
    if (!t) return;
    // Reads straight from the memory block and stops in front of the line end without consuming
    // it. With "ab\ncd" the first call gives "ab" and a second gives ""; file_text_readln then
    // returns "\n", and the next call gives "cd".
    LoadSaveBlock* b = t->file->buffer;
    std::string line;
    while (b->position < b->used)
    {
        const uint8_t c = b->data[b->position];
        if (c == '\r' || c == '\n') break;
        ++b->position;
        // A 0xFF byte, which never occurs in valid UTF-8, is stepped over but left out of the
        // result.
        if (c != 0xFF) line += (char)c;
    }
    SetText(Result, line.c_str());
}

FILE_FN(file_text_readln)
{
    FILE_UNUSED;
    TextSlot* t = TextFor(args, argc, 1);
    if (!t) return;
    // Returns the rest of the line with its line end, so "ab\r\n" comes back with both characters.
    // A last line without a newline is returned as it is, and at the end of the text the result is
    // "".
    LoadSaveBlock* b = t->file->buffer;
    std::string line;
    while (b->position < b->used)
    {
        const char c = (char)b->data[b->position++];
        line += c;
        if (c == '\n') break;
    }
    SetText(Result, line.c_str());
}

FILE_FN(file_text_read_real)
{
    FILE_UNUSED;
    TextSlot* t = TextFor(args, argc, 1);
    if (!t) return;
    // Starts at 0 so that the script gets a defined number even when no number could be read.
    double value = 0;
    LoadSave_FReadReal(t->file, &value);
    RValue_SetReal(Result, value);
}

FILE_FN(file_text_eof)
{
    FILE_UNUSED;
    if (TextSlot* t = TextFor(args, argc, 1)) RValue_SetReal(Result, LoadSave_FEOF(t->file) ? 1 : 0);
}

FILE_FN(file_text_eoln)
{
    FILE_UNUSED;
    if (TextSlot* t = TextFor(args, argc, 1)) RValue_SetReal(Result, LoadSave_FEOLN(t->file) ? 1 : 0);
}

FILE_FN(file_text_write_string)
{
    FILE_UNUSED;
    TextSlot* t = TextFor(args, argc, 2);
    // The text argument is fetched only when the slot is good, so a bad handle raises its one
    // error and nothing else is evaluated.
    const char* text = t ? ArgText(args, argc, 1) : nullptr;
    if (t && text) LoadSave_FWriteText(t->file, text);
}

FILE_FN(file_text_write_real)
{
    FILE_UNUSED;
    TextSlot* t = TextFor(args, argc, 2);
    if (!t) return;
    char text[64];
    // Writes six significant digits and a space that keeps this number apart from the next:
    // 3.14159265 becomes "3.14159 " and 1234567 becomes "1.23457e+06 ". Digits beyond the sixth
    // are lost when the number is read back.
    snprintf(text, sizeof text, "%g ", ArgReal(args, argc, 1));
    LoadSave_FWriteText(t->file, text);
}

FILE_FN(file_text_writeln)
{
    FILE_UNUSED;
    // The line end is a single "\n" on this platform, with no carriage return.
    if (TextSlot* t = TextFor(args, argc, 2)) LoadSave_FWriteText(t->file, "\n");
}

// [SECTION] File system and file search ----------------------------------------------------------

FILE_FN(file_exists)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    RValue_SetReal(Result, name && (LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name)) ? 1 : 0);
}

FILE_FN(file_delete)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    // Only the save area can lose a file; a name that exists just in the bundle gives false. When
    // both have the name, the bundled file becomes visible again after the deletion, so
    // file_exists still gives 1.
    RValue_SetBool(Result, name && LoadSave_SaveFileExists(name) && LoadSave_DeleteSaveFile(name));
}

FILE_FN(file_rename)
{
    FILE_UNUSED;
    const char* from = ArgText(args, argc, 0);
    const char* to = ArgText(args, argc, 1);
    bool ok = false;
    if (from && to && LoadSave_SaveFileExists(from))
    {
        const std::string a = SavePath(from), b = SavePath(to);
        // Both names must lie in the save area. POSIX rename replaces an existing destination
        // file, and it fails when the directory of the new name does not exist.
        ok = !a.empty() && !b.empty() && rename(a.c_str(), b.c_str()) == 0;
    }
    RValue_SetBool(Result, ok);
}

// Returns 0 for success and -1 for failure, not a boolean. The source may be in either root, the
// save area first, while the destination is always in the save area.
FILE_FN(file_copy)
{
    FILE_UNUSED;
    RValue_SetReal(Result, -1);
    const char* from = ArgText(args, argc, 0);
    const char* to = ArgText(args, argc, 1);
    if (!from || !to) return;
    const std::string source = LoadSave_SaveFileExists(from) ? SavePath(from) : BundlePath(from);
    const std::string destination = SavePath(to);
    if (destination.empty())
    {
        g_ConsoleOutput.Output("Unable to open destination file %s\n", to);
        return;
    }
    int32_t length = 0;
    char* data = nullptr;
    // The existence test is needed although source has a path: BundlePath gives one for a file
    // that is not there as well. The whole source is in memory before the destination is written.
    if (!source.empty() && (LoadSave_SaveFileExists(from) || LoadSave_BundleFileExists(from)))
        data = LoadSave_ReadFile(source.c_str(), &length);
    if (!data)
    {
        g_ConsoleOutput.Output("Unable to open source file %s\n", from);
        return;
    }
    // A failed or short write is a failed copy.
    const bool ok = LoadSave_WriteFile(destination.c_str(), data, length) == 1;
    MemMgr_Free(data);
    if (!ok)
    {
        g_ConsoleOutput.Output("Unable to open destination file %s\n", to);
        return;
    }
    RValue_SetReal(Result, 0);
}

FILE_FN(directory_exists)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    RValue_SetReal(Result, name && (IsDirectory(SavePath(name)) || IsDirectory(BundlePath(name))) ? 1 : 0);
}

FILE_FN(directory_create)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    const std::string path = name ? SavePath(name) : std::string();
    // A directory that already exists counts as success, so scripts can call this without asking
    // first.
    RValue_SetBool(Result, !path.empty() && (IsDirectory(path) || Support_CreateDirectories(path.c_str())));
}

FILE_FN(directory_destroy)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    if (name) Support_RemoveDirectory(SavePath(name).c_str());
}

struct FileSearch
{
    // Bare names without a directory and without duplicates, those of the save area before those
    // found only in the bundle.
    std::vector<std::string> names;
    // Index of the name handed out last. It can equal names.size(), which means that the search
    // has run out.
    size_t current = 0;
    bool active = false;
};
// There is one search for the whole program: a new file_find_first discards the one in progress,
// so searches cannot be nested.
FileSearch g_FileSearch;

// Names as the file system stores them may be decomposed (the form some file
// systems keep); scripts get them composed (NFC). A name that is not valid UTF-8,
// or that does not fit the Part's bound of three times its length (at most 8192
// bytes), stays as it is.
std::string Composed(const std::string& name)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this instance and shares it, so it must not be closed. An "e" followed by a
    // combining acute accent, three bytes in UTF-8, shows the path: wide is 2, n is 1, and the
    // composed letter comes back as two bytes.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || name.empty()) return name;
    int32_t wide = 0;
    // Asks only for the length. With no buffer ICU reports an overflow even when all is well, so
    // that status is expected here, and any other failure means the name is not valid UTF-8.
    u_strFromUTF8(nullptr, 0, &wide, name.data(), (int32_t)name.size(), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return name;
    // ICU calls do nothing when they are handed a failed status, so the expected overflow has to
    // be cleared before the real conversion.
    status = U_ZERO_ERROR;
    // One unit is added for the terminator. Three times the length is enough for the output, since
    // composing to NFC never grows UTF-16 text by more than that.
    std::vector<UChar> in((size_t)wide + 1), out((size_t)wide * 3 + 1);
    u_strFromUTF8(in.data(), (int32_t)in.size(), nullptr, name.data(), (int32_t)name.size(), &status);
    // The status of the conversion above is not tested in between: a failure there makes this call
    // do nothing and is caught by the one test below.
    const int32_t n = unorm2_normalize(nfc, in.data(), wide, out.data(), (int32_t)out.size(), &status);
    if (U_FAILURE(status)) return name;
    // A 4-byte name gets 13 bytes. The limit takes hold at 2731 bytes, where the formula would
    // give 8194.
    size_t capacity = name.size() * 3 + 1;
    if (capacity > 8192) capacity = 8192;
    std::vector<char> text(capacity);
    int32_t length = 0;
    u_strToUTF8(text.data(), (int32_t)text.size(), &length, out.data(), n, &status);
    // The warning is no failure to ICU; it means that the text filled the buffer to the last byte
    // and left no room for the terminator. It is treated as not fitting, and the name stays
    // unchanged.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return name;
    return std::string(text.data(), (size_t)length);
}

void AddMatches(const std::string& pattern)
{
    if (pattern.empty()) return;
    // Zeroed so that globfree below is valid whatever glob returned. No match makes glob return a
    // nonzero value, which just skips the loop.
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i)
        {
            std::string path = g.gl_pathv[i];
            size_t cut = path.find_last_of('/');
            // Only the last part of the path is kept, so scripts never see where the two roots
            // lie. Directories that match the pattern are listed like files.
            std::string name = Composed(cut == std::string::npos ? path : path.substr(cut + 1));
            // A pattern such as ".*" also matches the directory itself and its parent, which are
            // no use to a script.
            if (name == "." || name == ".." || name.empty()) continue;
            bool seen = false;
            // Keeps a file that is in both roots from being listed twice; it keeps its place among
            // the save-area names. The comparison uses the composed form, so two spellings of one
            // name also count as the same. The cost grows with the square of the number of
            // matches.
            for (const std::string& n : g_FileSearch.names)
                seen = seen || n == name;
            if (!seen) g_FileSearch.names.push_back(name);
        }
    globfree(&g);
}

FILE_FN(file_find_first)
{
    FILE_UNUSED;
    // Done before the pattern is looked at, so even a call that finds nothing ends the search
    // before it.
    g_FileSearch = FileSearch{};
    SetText(Result, "");
    const char* pattern = ArgText(args, argc, 0);
    // The second argument is evaluated but its value is dropped: it does not filter the matches.
    if (argc > 1) VXGR(args, 1);
    if (!pattern) return;
    // glob sorts its matches, so the names are in order within each root but not across the two.
    AddMatches(SavePath(pattern));
    AddMatches(BundlePath(pattern));
    if (g_FileSearch.names.empty()) return;
    g_FileSearch.active = true;
    SetText(Result, g_FileSearch.names[0].c_str());
}

FILE_FN(file_find_next)
{
    FILE_UNUSED;
    SetText(Result, "");
    if (!g_FileSearch.active) return;
    // The index stops at names.size(), so calls past the end keep giving "". With two names found,
    // the calls give the second name, then "", then "" again.
    if (g_FileSearch.current < g_FileSearch.names.size()) ++g_FileSearch.current;
    if (g_FileSearch.current < g_FileSearch.names.size())
        SetText(Result, g_FileSearch.names[g_FileSearch.current].c_str());
}

FILE_FN(file_find_close)
{
    FILE_UNUSED;
    g_FileSearch = FileSearch{};
}

FILE_FN(file_attributes)
{
    FILE_UNUSED;
    RValue_SetReal(Result, 0);
}

// [SECTION] File names, parameters and environment ----------------------------------------------

size_t LastSeparator(const std::string& s)
{
    // Accepts either slash, since scripts may carry paths written for another system. Gives npos
    // when there is none.
    return s.find_last_of("/\\");
}

// The directory of the file's save-area path, else of its bundle path, else "".
std::string DirectoryOfExisting(const char* name)
{
    std::string path;
    if (LoadSave_SaveFileExists(name)) path = SavePath(name);
    else if (LoadSave_BundleFileExists(name)) path = BundlePath(name);
    // The separator is kept at the end, as filename_path wants it; filename_dir takes it off. A
    // file that was not found leaves an empty path, which has no separator and gives "".
    size_t cut = LastSeparator(path);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

FILE_FN(filename_name)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    // The returned part is owned here, so it is freed once the result has been set.
    char* part = name ? Support_GetFileName(name) : nullptr;
    SetText(Result, part);
    MemMgr_Free(part);
}

// The name argument; null (the result "" and the error raised) when there is none.
const char* NameOrError(RValue& Result, RValue* args, int32_t argc, const char* builtin)
{
    // Set before the test so that the result is a string even when the error is raised.
    SetText(Result, "");
    const char* name = ArgText(args, argc, 0);
    if (!name) VM_Error("null string passed to %s", builtin);
    return name;
}

FILE_FN(filename_path)
{
    FILE_UNUSED;
    const char* name = NameOrError(Result, args, argc, "filename_path");
    if (!name) return;
    const std::string s = name;
    if (s.empty()) return;
    size_t cut = LastSeparator(s);
    // Text is cut after the last separator: "data/levels/one.txt" has it at 11 and gives
    // "data/levels/". A bare "one.txt" gives the full directory where that file is found, or ""
    // when it is nowhere.
    std::string path = cut != std::string::npos ? s.substr(0, cut + 1) : DirectoryOfExisting(name);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    SetText(Result, path.c_str());
}

FILE_FN(filename_dir)
{
    FILE_UNUSED;
    const char* name = NameOrError(Result, args, argc, "filename_dir");
    if (!name) return;
    const std::string s = name;
    size_t cut = LastSeparator(s);
    // The separator itself is left out, so "data/one.txt" gives "data". A name such as "/one.txt",
    // whose only separator is at 0, gives nothing here and is looked up on disk instead.
    std::string dir = cut != std::string::npos && cut > 0 ? s.substr(0, cut) : std::string();
    if (dir.empty()) dir = DirectoryOfExisting(name);
    // Takes off the separator that DirectoryOfExisting leaves at the end. The length test keeps a
    // lone "/" whole.
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    SetText(Result, dir.c_str());
}

FILE_FN(filename_drive)
{
    FILE_UNUSED;
    SetText(Result, ArgText(args, argc, 0));
}

FILE_FN(filename_ext)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    // The last dot decides and is part of the result: "a.tar.gz" gives ".gz". Without a dot the
    // result is "".
    const char* dot = name ? strrchr(name, '.') : nullptr;
    SetText(Result, dot ? dot : "");
}

FILE_FN(filename_change_ext)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    const char* ext = ArgText(args, argc, 1);
    if (!name)
    {
        SetText(Result, "");
        return;
    }
    const std::string s = name, e = ext ? ext : "";
    size_t dot = s.find_last_of('.');
    std::string out;
    // With a dot in the name, the extension replaces everything from the last dot on exactly as
    // given: "a.txt" with ".png" gives "a.png", and with "" gives "a". Without one, a missing dot
    // is supplied, so "a" with "png" gives "a.png" too.
    if (dot != std::string::npos) out = s.substr(0, dot) + e;
    else if (!e.empty() && e[0] != '.') out = s + "." + e;
    else out = s + e;
    SetText(Result, out.c_str());
}

FILE_FN(parameter_count)
{
    FILE_UNUSED;
    RValue_SetReal(Result, Parameter_GetCount());
}

FILE_FN(parameter_string)
{
    FILE_UNUSED;
    const int32_t i = ArgInt(args, argc, 0);
    // The index is checked against the count before the lookup; a number outside 0 to count - 1
    // gives "".
    const char* p = i >= 0 && i < Parameter_GetCount() ? Parameter_GetString(i) : nullptr;
    SetText(Result, p ? p : "");
}

FILE_FN(environment_get_variable)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    // The value belongs to this function and is freed after the result is set. A script cannot
    // tell a variable that is not set from an empty one; both give "".
    char* value = name ? Support_GetEnv(name) : nullptr;
    SetText(Result, value ? value : "");
    MemMgr_Free(value);
}

// [SECTION] INI files -----------------------------------------------------------------------------

IniFile* g_pIni = nullptr;

// Serialises the open INI (which writes a named, changed one back) and forgets it;
// the text (MemMgr_Free), or null when none was open.
char* CloseIni()
{
    if (!g_pIni) return nullptr;
    // The write-back happens inside ToString, so even callers that throw the text away go through
    // here and do not simply delete the INI.
    char* text = g_pIni->ToString();
    delete g_pIni;
    g_pIni = nullptr;
    return text;
}

FILE_FN(ini_open)
{
    FILE_UNUSED;
    const char* name = ArgText(args, argc, 0);
    // A missing or empty name does nothing at all, so an INI that is open stays open.
    if (!name || !name[0]) return;
    // The old INI is written back before the new one is read, so opening the same name again sees
    // the changes just made.
    MemMgr_Free(CloseIni());
    // A name that leaves the save area and the bundle opens as an empty INI that
    // can never be written (its path is empty).
    g_pIni = IniFile::Open(name, true, false);
}

FILE_FN(ini_open_from_string)
{
    FILE_UNUSED;
    const char* text = ArgText(args, argc, 0);
    // There is one open INI at a time, whatever it was opened from, so a named one is closed and
    // written back here as well.
    MemMgr_Free(CloseIni());
    g_pIni = new IniFile();
    if (g_pIni) g_pIni->LoadFromString(text ? text : "");
}

FILE_FN(ini_close)
{
    FILE_UNUSED;
    char* text = CloseIni();
    SetText(Result, text ? text : "");
    MemMgr_Free(text);
}

// Guards each builtin that uses g_pIni. The message goes through "%s" so that it is never taken as
// a format itself.
bool IniOpen(const char* message)
{
    if (!g_pIni) VM_Error("%s", message);
    return g_pIni != nullptr;
}
const char kReadUndefined[] = "Trying to read from undefined INI file";
const char kWriteUndefined[] = "Trying to write to undefined INI file";
const char kChangeUndefined[] = "Trying to change undefined INI file";

FILE_FN(ini_read_string)
{
    FILE_UNUSED;
    if (!IniOpen(kReadUndefined)) return;
    const char* section = ArgText(args, argc, 0);
    const char* key = ArgText(args, argc, 1);
    if (IniKey* k = g_pIni->FindKey(section, key))
    {
        SetText(Result, k->value);
        return;
    }
    // Reached when the key is missing. The default may be of any type and is turned into text
    // here; one that was not passed goes in as the undefined value.
    TextBuffer tb;
    TextBuffer_Init(&tb, 64);
    RValue_AppendString(&tb, ArgAt(args, argc, 2));
    SetText(Result, TextBuffer_Text(&tb));
    TextBuffer_Free(&tb);
}

FILE_FN(ini_read_real)
{
    FILE_UNUSED;
    const double fallback = ArgReal(args, argc, 2);
    // The default is set before the test for an open INI, so the script gets it along with the
    // error as well.
    RValue_SetReal(Result, fallback);
    if (!IniOpen(kReadUndefined)) return;
    if (IniKey* k = g_pIni->FindKey(ArgText(args, argc, 0), ArgText(args, argc, 1)))
        RValue_SetReal(Result, atof(k->value));
}

FILE_FN(ini_write_string)
{
    FILE_UNUSED;
    if (!IniOpen(kWriteUndefined)) return;
    // Changes the INI in memory; the file itself is written when the INI is closed.
    g_pIni->WriteKey(ArgText(args, argc, 0), ArgText(args, argc, 1), ArgText(args, argc, 2));
}

FILE_FN(ini_write_real)
{
    FILE_UNUSED;
    if (!IniOpen(kWriteUndefined)) return;
    char text[512];
    // Writes six decimals, so 0.1 is stored as "0.100000" and 0.0000001 as "0.000000". The buffer
    // holds even the largest double, which needs 309 digits before the point.
    snprintf(text, sizeof text, "%f", ArgReal(args, argc, 2));
    g_pIni->WriteKey(ArgText(args, argc, 0), ArgText(args, argc, 1), text);
}

FILE_FN(ini_key_exists)
{
    FILE_UNUSED;
    if (!IniOpen(kReadUndefined)) return;
    RValue_SetReal(Result, g_pIni->FindKey(ArgText(args, argc, 0), ArgText(args, argc, 1)) ? 1 : 0);
}

FILE_FN(ini_section_exists)
{
    FILE_UNUSED;
    if (!IniOpen(kReadUndefined)) return;
    const char* section = ArgText(args, argc, 0);
    RValue_SetReal(Result, section && g_pIni->FindSection(section) ? 1 : 0);
}

FILE_FN(ini_key_delete)
{
    FILE_UNUSED;
    if (!IniOpen(kChangeUndefined)) return;
    g_pIni->DeleteKey(ArgText(args, argc, 0), ArgText(args, argc, 1));
}

FILE_FN(ini_section_delete)
{
    FILE_UNUSED;
    if (!IniOpen(kChangeUndefined)) return;
    if (const char* section = ArgText(args, argc, 0)) g_pIni->DeleteSection(section);
}

// [SECTION] ZIP and CSV ---------------------------------------------------------------------------

// The archive (save area, else bundle) and the destination (save area) of an
// unzip; false, after the message, when either is missing or leaves its roots.
bool UnzipPaths(RValue* args, int32_t argc, std::string* path, std::string* target)
{
    const char* zip = ArgText(args, argc, 0);
    const char* destination = ArgText(args, argc, 1);
    // An argument that was not passed ends here without a message; the messages below are for
    // names that give no usable path.
    if (!zip || !destination) return false;
    *path = ExistingOrSavePath(zip);
    *target = SavePath(destination);
    if (path->empty())
        g_ConsoleOutput.Output("Unable to open %s for decompression\n", zip);
    else if (target->empty())
        g_ConsoleOutput.Output("Unable to unzip %s: the destination %s is outside the save area\n", zip,
                               destination);
    return !path->empty() && !target->empty();
}

FILE_FN(zip_unzip)
{
    FILE_UNUSED;
    RValue_SetReal(Result, 0);
    std::string path, target;
    if (!UnzipPaths(args, argc, &path, &target)) return;
    RValue_SetReal(Result, Zip_Unzip(path.c_str(), target.c_str()));
}

FILE_FN(zip_unzip_async)
{
    FILE_UNUSED;
    RValue_SetReal(Result, -1);
    std::string path, target;
    // Inside a buffer async group the command itself raises the error.
    if (!Buffer_InAsyncGroup() && !UnzipPaths(args, argc, &path, &target)) return;
    // Inside an async group UnzipPaths has not run, so both paths are empty in that case.
    // Otherwise the result is what the command returns for the request.
    RValue_SetReal(Result, Zip_UnzipAsync(path.c_str(), target.c_str()));
}

// A zip being put together: the script holds it as a struct value whose object
// is of kind 28. It keeps only names; zip_save loads the sources and builds and
// writes the archive in the background (Zip_SaveAsync), and the result reaches
// scripts as async event 72. While a save runs the zip takes no new file and no
// other save; the save does not need the object, which may go meanwhile.
inline constexpr int32_t OBJK_ZipFile = 28;

// Lives on the heap under the garbage collector, which can delete it while a save is still
// running. That is why the saving flag is held through a shared pointer, so the save can still
// reach it, and why it is atomic, as the save works in the background.
class CZipFile : public CScriptObject
{
  public:
    // The kind set here is what ZipArgument checks before it casts, so it must not change during
    // the object's life.
    CZipFile() : CScriptObject(0, RVK_Unset) { m_objectKind = OBJK_ZipFile; }
    // The object deletes itself, so it must have come from new and must not be touched after the
    // call.
    void Free(int32_t mode) override
    {
        FreeMembers(mode, nullptr);
        delete this;
    }
    // Does the same as Free but passes the worker's lists on to FreeMembers.
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override
    {
        FreeMembers(mode, lists);
        delete this;
    }

    struct Entry
    {
        std::string name;   // inside the archive
        std::string source; // the file it is read from
        int32_t extra = 0;  // zip_add_file's fourth argument, kept
    };
    // The id of the latest save that was started, or -1 before the first; a save that fails to
    // start leaves it unchanged.
    int32_t asyncId = -1;
    int32_t level = 0; // kept; the archive is always deflated
    std::string output;
    std::vector<Entry> entries;
    // Set by the save from its start until its result is posted.
    std::shared_ptr<std::atomic<bool>> saving = std::make_shared<std::atomic<bool>>(false);
};

// Returns null for anything that is not a zip object. The tests run in order: count, value kind,
// pointer, then object kind, each making the next one valid, and the cast relies on all of them.
CZipFile* ZipArgument(RValue* args, int32_t argc)
{
    if (argc < 1 || RValue_Kind(args[0]) != RVK_Struct || !args[0].pObj ||
        args[0].pObj->m_objectKind != OBJK_ZipFile)
        return nullptr;
    return static_cast<CZipFile*>(args[0].pObj);
}

FILE_FN(zip_create)
{
    FILE_UNUSED;
    int32_t level = 0;
    if (argc >= 1)
    {
        level = VXGI32(args, 0);
        // A level out of range is not an error: 12 prints the message and the zip is created with
        // 0.
        if (level < 0 || level > 9)
        {
            g_ConsoleOutput.Output("zip_create() - compression level must be between 0 and 9 but specified value "
                                   "was %d - reverting to default\n",
                                   level);
            level = 0;
        }
    }
    CZipFile* z = new CZipFile();
    if (!z) return;
    z->m_className = "ZipFile";
    // From here on the collector decides when the object goes, so there is no delete in these
    // builtins.
    GC_RegisterObject(z);
    z->level = level;
    // Releases what Result holds before it is overwritten.
    RValue_Free(&Result);
    Result = Struct_Value(z);
}

FILE_FN(zip_add_file)
{
    FILE_UNUSED;
    RValue_SetReal(Result, -1);
    CZipFile* z = ZipArgument(args, argc);
    // The first test that applies gives the message, and the order matters: the count comes before
    // args[1] and args[2] are read, and the object test before z->saving is used.
    const char* error = argc < 3                           ? "zip_add_file() - wrong number of arguments passed to function"
                        : !z                               ? "zip_add_file() - first argument should be zip file object"
                        : RValue_Kind(args[1]) != RVK_String ? "zip_add_file() - second argument should be path to "
                                                               "destination location in zip file"
                        : RValue_Kind(args[2]) != RVK_String ? "zip_add_file() - third argument should be path to source file"
                        : z->saving->load() ? "zip_add_file() - can't add new file as specified zip file is currently "
                                              "being saved"
                                            : nullptr;
    if (error)
    {
        VM_Error("%s", error);
        return;
    }
    // Only the names are stored. The source is not looked for here, so a missing file shows up at
    // the save, and the same name added twice is kept twice.
    z->entries.push_back({RValue_StringText(args[1]), RValue_StringText(args[2]), argc > 3 ? VXGI32(args, 3) : 0});
    RValue_SetReal(Result, 0);
}

FILE_FN(zip_save)
{
    FILE_UNUSED;
    RValue_SetReal(Result, -1);
    CZipFile* z = ZipArgument(args, argc);
    // Ordered like the tests in zip_add_file: the object is checked before its saving flag is
    // read.
    const char* error = Buffer_InAsyncGroup() ? "zip_save() not supported within "
                                                "buffer_async_group_begin()/buffer_async_group_end() block"
                        : argc != 2           ? "zip_save() - wrong number of arguments passed to function"
                        : !z                  ? "zip_save() - first argument should be zip file object"
                        : RValue_Kind(args[1]) != RVK_String ? "zip_save() - second argument should be output path"
                        : z->saving->load() ? "zip_save() - can't trigger save as a save of the specified zip file "
                                              "is currently in progress"
                                            : nullptr;
    if (error)
    {
        VM_Error("%s", error);
        return;
    }
    z->output = RValue_StringText(args[1]);
    // A separate copy of the names for the save. The entries stay in the zip, so files can be
    // added after the save and the whole saved again.
    std::vector<std::pair<std::string, std::string>> sources;
    for (const CZipFile::Entry& e : z->entries)
        sources.emplace_back(e.name, e.source);
    // Each save starts afresh: an earlier failed one does not fail this one.
    const int32_t id = Zip_SaveAsync(sources, z->output.c_str(), z->saving);
    if (id < 0) return;
    z->asyncId = id;
    RValue_SetReal(Result, id);
}

FILE_FN(load_csv)
{
    FILE_UNUSED;
    RValue_Free(&Result);
    // The result starts as a grid handle with index -1, so a wrong argument still gives a value of
    // the grid kind, just not an existing grid.
    Result = Ds_MakeHandle(DS_REF_GRID, -1);
    if (argc < 1 || RValue_Kind(args[0]) != RVK_String)
    {
        VM_Error("load_csv - parameter should be a filename");
        return;
    }
    Result = Ds_MakeHandle(DS_REF_GRID, Support_LoadCSV(RValue_StringText(args[0])));
}
} // namespace

// [SECTION] Registration and shutdown ------------------------------------------------------------

void File_CreateParentDirectory(const std::string& path)
{
    // For "a/b/c.txt" this creates "a/b". A path without a separator, or with only a leading one,
    // has no directory to create. Failure is not reported here; the open that follows in the
    // callers shows it.
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0) return;
    Support_CreateDirectories(path.substr(0, cut).c_str());
}

void InitFileFunctions()
{
    // The slots are overwritten without being closed, so this has to run while no file is open,
    // otherwise the open files and their paths would be lost.
    for (BinarySlot& s : g_BinaryFiles)
        s = BinarySlot{};
    for (TextSlot& t : g_TextFiles)
        t = TextSlot{};
// Makes the script name and the function name from one word; n is the number of arguments, with -1
// for builtins such as zip_create where it varies. The JSON functions are named differently and so
// are added by hand below.
#define REG(name, n) Function_Add(#name, F_##name, n, false)
    REG(file_bin_open, 2);
    REG(file_bin_rewrite, 1);
    REG(file_bin_close, 1);
    REG(file_bin_position, 1);
    REG(file_bin_size, 1);
    REG(file_bin_seek, 2);
    REG(file_bin_read_byte, 1);
    REG(file_bin_write_byte, 2);
    REG(file_text_open_from_string, 1);
    REG(file_text_open_read, 1);
    REG(file_text_open_write, 1);
    REG(file_text_open_append, 1);
    REG(file_text_close, 1);
    REG(file_text_read_string, 1);
    REG(file_text_read_real, 1);
    REG(file_text_readln, 1);
    REG(file_text_eof, 1);
    REG(file_text_eoln, 1);
    REG(file_text_write_string, 2);
    REG(file_text_write_real, 2);
    REG(file_text_writeln, 1);
    REG(file_exists, 1);
    REG(file_delete, 1);
    REG(file_rename, 2);
    REG(file_copy, 2);
    REG(directory_exists, 1);
    REG(directory_create, 1);
    REG(directory_destroy, 1);
    REG(file_find_first, 2);
    REG(file_find_next, 0);
    REG(file_find_close, 0);
    REG(file_attributes, 2);
    REG(filename_name, 1);
    REG(filename_path, 1);
    REG(filename_dir, 1);
    REG(filename_drive, 1);
    REG(filename_ext, 1);
    REG(filename_change_ext, 2);
    REG(parameter_count, 0);
    REG(parameter_string, 1);
    REG(environment_get_variable, 1);
    REG(ini_open_from_string, 1);
    REG(ini_open, 1);
    REG(ini_close, 0);
    REG(ini_read_string, 3);
    REG(ini_read_real, 3);
    REG(ini_write_string, 3);
    REG(ini_write_real, 3);
    REG(ini_key_exists, 2);
    REG(ini_section_exists, 1);
    REG(ini_key_delete, 2);
    REG(ini_section_delete, 1);
    InitHttpFunctions();
    Function_Add("json_encode", F_JsonEncode, -1, false);
    Function_Add("json_decode", F_JsonDecode, 1, false);
    Function_Add("json_stringify", F_JsonStringify, -1, false);
    Function_Add("json_parse", F_JsonParse, 1, false);
    REG(zip_unzip, 2);
    REG(zip_unzip_async, 2);
    REG(zip_create, -1);
    REG(zip_add_file, 3);
    REG(zip_save, 2);
    REG(load_csv, 1);
#undef REG
}

void File_CloseAll()
{
    // Files that scripts left open are closed here; the result of each close is not wanted, hence
    // the null. Each slot is reset, so a second call finds nothing to close.
    for (BinarySlot& s : g_BinaryFiles)
        if (s.used) CloseBinary(s, nullptr);
    for (TextSlot& t : g_TextFiles)
        if (t.state != 0)
        {
            LoadSave_FClose(t.file);
            MemMgr_Free(t.path);
            t = TextSlot{};
        }
    g_FileSearch = FileSearch{};
    // Goes through CloseIni so that an INI left open is still written back; only its text is
    // dropped.
    MemMgr_Free(CloseIni());
    Zip_FreeLoadingRequests();
    Zip_FreeSavingRequests();
}
