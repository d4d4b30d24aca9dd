// Memory-backed file handles (see the header).
#include "Files/IO/LoadSaveFOpen.h"

#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace
{
// File handles here work on a growable block in memory. Opening for reading copies the whole file
// in, and reads, seeks and writes then touch only that block; what was written reaches the disk in
// LoadSave_FClose, which also frees the handle. The functions share position, used and capacity:
// used stays within capacity, while position can pass used after a read at the end. The block
// starts at 64 bytes and doubles, so a need of 200 reserves 256, and a failed growth leaves its
// fields unchanged.
bool Reserve(LoadSaveBlock* b, int64_t size)
{
    if (size <= b->capacity) return true;
    int64_t capacity = b->capacity ? b->capacity : 64;
    while (capacity < size)
        capacity *= 2;
    uint8_t* data = (uint8_t*)MemMgr_ReAlloc(b->data, (size_t)capacity);
    if (!data) return false;
    b->data = data;
    b->capacity = capacity;
    return true;
}

// Raw bytes at the position; the block grows (a gap after a step past the end
// reads as zeros).
size_t Put(LoadSaveBlock* b, const void* bytes, size_t n)
{
    if (n == 0) return 0;
    int64_t end = b->position + (int64_t)n;
    // All or nothing: without room neither data nor position changes.
    if (!Reserve(b, end)) return 0;
    // With used 10 and position 12, bytes 10 and 11 are zeroed before the copy.
    if (b->position > b->used) memset(b->data + b->used, 0, (size_t)(b->position - b->used));
    memcpy(b->data + b->position, bytes, n);
    b->position = end;
    if (end > b->used) b->used = end;
    return n;
}

void FreeFile(LoadSaveFile* f)
{
    if (!f) return;
    // The data goes first, since its pointer lives in the block freed next. Half-built handles
    // come here too, so unset pointers must be null.
    if (f->buffer) MemMgr_Free(f->buffer->data);
    MemMgr_Free(f->buffer);
    MemMgr_Free(f->saveName);
    MemMgr_Free(f);
}
} // namespace

LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode)
{
    if (!name || !mode) return nullptr;
    bool text = strchr(mode, 't') != nullptr;
    bool append = strchr(mode, 'a') != nullptr;
    bool writable = append || strchr(mode, 'w') || strchr(mode, '+');
    // "w" loads nothing and so starts empty, while "r+" and "a" keep the existing content. When no
    // file is found, a writable mode still opens with an empty block.
    bool read = append || strchr(mode, 'r');
    char* data = nullptr;
    int32_t length = 0;
    if (read)
    {
        // Only where the file is, so a missing one reads as missing without a
        // console line.
        if (LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &length);
        if (!data && LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name, &length);
    }
    if (!data && !writable) return nullptr;

    // Position, used, capacity and the name are not all set below; the code counts on this
    // allocation being zeroed.
    LoadSaveFile* f = (LoadSaveFile*)MemMgr_Alloc(sizeof(LoadSaveFile));
    LoadSaveBlock* b = f ? (LoadSaveBlock*)MemMgr_Alloc(sizeof(LoadSaveBlock)) : nullptr;
    if (!b)
    {
        MemMgr_Free(f);
        MemMgr_Free(data);
        return nullptr;
    }
    f->buffer = b;
    f->textMode = text ? 1 : 0;
    if (data)
    {
        // At least one byte is reserved, so an empty file also gets a real block to copy into.
        if (!Reserve(b, length > 0 ? length : 1))
        {
            MemMgr_Free(data);
            FreeFile(f);
            return nullptr;
        }
        memcpy(b->data, data, (size_t)length);
        b->used = length;
        MemMgr_Free(data);
        const uint8_t* d = b->data;
        // Only the position skips the mark; its three bytes stay in the block and are written back
        // with the rest.
        if (text && length >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) b->position = 3;
        if (append) b->position = b->used;
    }
    if (writable)
    {
        size_t n = strlen(name);
        f->saveName = (char*)MemMgr_Alloc(n + 1);
        if (!f->saveName)
        {
            FreeFile(f);
            return nullptr;
        }
        memcpy(f->saveName, name, n);
        f->writeBack = 1;
    }
    return f;
}

// Works on a copy, so the caller keeps its data. No save name is set, so closing writes nothing
// and returns false.
LoadSaveFile* LoadSave_FOpenMemory(const void* data, size_t length)
{
    LoadSaveFile* f = (LoadSaveFile*)MemMgr_Alloc(sizeof(LoadSaveFile));
    LoadSaveBlock* b = f ? (LoadSaveBlock*)MemMgr_Alloc(sizeof(LoadSaveBlock)) : nullptr;
    if (!b)
    {
        MemMgr_Free(f);
        return nullptr;
    }
    f->buffer = b;
    f->textMode = 1;
    if (length > 0 && (!data || !Reserve(b, (int64_t)length)))
    {
        FreeFile(f);
        return nullptr;
    }
    if (length > 0) memcpy(b->data, data, length);
    b->used = (int64_t)length;
    return f;
}

bool LoadSave_FClose(LoadSaveFile* f)
{
    if (!f) return false;
    bool ok = false;
    // Must run before FreeFile releases name and data. It writes even when nothing was changed, so
    // a bundle file opened with "r+" ends up in the save area.
    if (f->writeBack && f->saveName)
        ok = LoadSave_WriteFile(f->saveName, f->buffer->data, (int32_t)f->buffer->used) == 1;
    FreeFile(f);
    return ok;
}

int64_t LoadSave_FTell(LoadSaveFile* f)
{
    return f ? f->buffer->position : 0;
}

int64_t LoadSave_FSeek(LoadSaveFile* f, int64_t offset, int origin)
{
    if (!f) return 0;
    LoadSaveBlock* b = f->buffer;
    int64_t base;
    switch (origin)
    {
    case 0: base = 0; break;
    case 1: base = b->position; break;
    case 2: base = b->used; break;
    default: return b->position;
    }
    int64_t to = base + offset;
    // Clamped to the data: with used 10 and position 4, a step of 20 ends at 10 and a step of -9
    // at 0.
    b->position = to < 0 ? 0 : to > b->used ? b->used : to;
    return b->position;
}

bool LoadSave_FEOF(LoadSaveFile* f)
{
    return !f || f->buffer->position >= f->buffer->used;
}

bool LoadSave_FEOLN(LoadSaveFile* f)
{
    if (LoadSave_FEOF(f)) return true;
    uint8_t c = f->buffer->data[f->buffer->position];
    return c == '\r' || c == '\n';
}

int LoadSave_FGetC(LoadSaveFile* f)
{
    if (!f) return -1;
    LoadSaveBlock* b = f->buffer;
    if (b->position >= b->used)
    {
        // Position moves on even at the end, so with used 10 a failed read leaves 11; Put later
        // fills such a gap.
        ++b->position;
        return -1;
    }
    // Bytes from 0x80 come back negative, 0xE9 as -23. 0xFF gives -1 like the end, so only
    // LoadSave_FEOF beforehand tells them apart.
    return (int)(signed char)b->data[b->position++];
}

int LoadSave_FReadReal(LoadSaveFile* f, double* out)
{
    if (out) *out = 0;
    if (!f) return 0;
    LoadSaveBlock* b = f->buffer;
    int64_t p = b->position;
    while (p < b->used && isspace(b->data[p]))
        ++p;
    // strtod needs a NUL: parse a bounded copy, so the parse ends inside the data.
    char text[512];
    int64_t n = b->used - p;
    if (n <= 0) return 0;
    if (n > (int64_t)sizeof text - 1) n = sizeof text - 1;
    memcpy(text, b->data + p, (size_t)n);
    text[n] = 0;
    char* end = text;
    double value = strtod(text, &end);
    int used = (int)(end - text);
    if (used == 0) return 0;
    if (out) *out = value;
    // Position moves past blanks and number, but the result counts the number alone: "  3.5 x"
    // returns 3 and advances 5. On failure the position stays before the blanks.
    b->position = p + used;
    return used;
}

size_t LoadSave_FRead(void* destination, size_t size, size_t count, LoadSaveFile* f)
{
    if (!f || !destination || size == 0 || count == 0) return 0;
    LoadSaveBlock* b = f->buffer;
    int64_t left = b->used - b->position;
    // left is negative once position has passed the end, and must be caught before the cast to
    // size_t.
    if (left <= 0) return 0;
    // Whole items only: 10 bytes left with size 4 and count 5 give 2 items, and 2 bytes stay
    // unread.
    size_t items = (size_t)left / size < count ? (size_t)left / size : count;
    memcpy(destination, b->data + b->position, items * size);
    b->position += (int64_t)(items * size);
    return items;
}

size_t LoadSave_FWrite(const void* source, size_t size, size_t count, LoadSaveFile* f)
{
    // The division rejects a size * count that would wrap around.
    if (!f || !source || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    return Put(f->buffer, source, size * count) / size;
}

int64_t LoadSave_FWriteText(LoadSaveFile* f, const char* text)
{
    if (!f || !text) return 0;
    int64_t written = 0;
    const char* run = text;
    for (const char* p = text; *p; ++p)
    {
        // A "\n" already preceded by "\r" stays in the run. "a\nb\r\nc" is written as "a", a new
        // CR LF and "b\r\nc", 7 bytes in all.
        if (*p != '\n' || (p > text && p[-1] == '\r')) continue;
        written += (int64_t)Put(f->buffer, run, (size_t)(p - run));
        written += (int64_t)Put(f->buffer, "\r\n", 2);
        run = p + 1;
    }
    written += (int64_t)Put(f->buffer, run, strlen(run));
    return written;
}
