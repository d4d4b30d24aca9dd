// The path table and the PATH chunk (see the header).
#include "Files/Path/Path_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance_Assets.h"
#include "Files/Path/Path_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Keeps the paths in two parallel arrays, objects and names, addressed by one index. Entries from
// count up to capacity are null, and a null path below count marks an empty slot. The table owns
// the paths and the name texts. Path_LoadChunk replaces the whole table from an archive, while
// Path_Add and Path_Duplicate first make room with Resize and then let AppendSlot file the new
// path. Path_IsValid and Path_Get turn a bad index into false or null.
struct PathTable
{
    int32_t count = 0;
    int32_t capacity = 0;
    CPath** paths = nullptr;
    char** names = nullptr;
};
PathTable s_table;
char s_loadError[128];

char* CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = (char*)MemMgr_AllocNoClear(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

CPath* NewPath()
{
    // The block comes from the memory manager, so the object is constructed in place. DeletePath
    // is the counterpart: it runs the destructor by hand and then frees the block, and a plain
    // delete must not be used.
    void* m = MemMgr_Alloc(sizeof(CPath));
    return m ? new (m) CPath() : nullptr;
}

void DeletePath(CPath* p)
{
    if (!p) return;
    p->~CPath();
    MemMgr_Free(p);
}

// Both arrays to capacity entries, the new part empty.
bool Resize(int32_t capacity)
{
    void* paths = MemMgr_ReAlloc(s_table.paths, sizeof(CPath*) * (size_t)capacity);
    if (!paths) return false;
    // Stored before the names are resized: the block may have moved, so if the second call fails
    // the table must already hold the new address.
    s_table.paths = (CPath**)paths;
    void* names = MemMgr_ReAlloc(s_table.names, sizeof(char*) * (size_t)capacity);
    if (!names) return false;
    s_table.names = (char**)names;
    for (int32_t i = s_table.capacity; i < capacity; ++i)
        s_table.paths[i] = nullptr, s_table.names[i] = nullptr;
    s_table.capacity = capacity;
    return true;
}

// A new slot at the end holding path, named "__newpath<index>".
int32_t AppendSlot(CPath* path)
{
    // Takes over path, which may be null; on failure it is deleted here and count stays as it was.
    // The caller must have made room first, since index is not checked against capacity.
    const int32_t index = s_table.count;
    char name[256];
    snprintf(name, sizeof name, "__newpath%d", index);
    char* copy = CopyText(name);
    if (!path || !copy)
    {
        DeletePath(path);
        MemMgr_Free(copy);
        return -1;
    }
    s_table.paths[index] = path;
    s_table.names[index] = copy;
    s_table.count = index + 1;
    return index;
}

bool LoadFail(const char* what)
{
    snprintf(s_loadError, sizeof s_loadError, "Malformed archive: the paths chunk (%s)", what);
    // Also frees the paths read before the failing record.
    Path_Clear();
    return false;
}
} // namespace

void Path_InitGlobals()
{
    // Drops the pointers without freeing them, so it suits only a table that holds nothing;
    // Path_Clear is the call that frees.
    s_table = PathTable{};
}

const char* Path_LoadError()
{
    return s_loadError;
}

bool Path_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize)
{
    Path_Clear();
    if (size < 4) return LoadFail("no count");
    const uint32_t n = Words_ReadU32(chunk);
    // Dividing avoids the overflow that 4 * n could have. A chunk of 12 bytes has room for (12 -
    // 4) / 4 = 2 offsets, so n = 3 is refused. The bound also keeps n within int32_t.
    if (n > (size - 4) / 4) return LoadFail("more offsets than the chunk holds");
    if (n == 0) return true;
    if (!Resize((int32_t)n)) return LoadFail("out of memory");
    s_table.count = (int32_t)n;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 4 + 4 * i);
        if (at == 0) continue;
        if (!Words_Fits(archiveSize, at, 20)) return LoadFail("a record outside the archive");
        const uint8_t* r = archive + at;
        const int32_t points = Words_ReadI32(r + 16);
        // The 20 bytes of the record's head were checked above, so the subtraction cannot wrap.
        // With an archive of 1000 bytes and at = 900, 80 bytes remain and at most 6 points pass.
        if (points < 0 || (uint32_t)points > (archiveSize - at - 20) / 12)
            return LoadFail("more points than the archive holds");
        const uint32_t nameAt = Words_ReadU32(r);
        const char* name = nameAt ? Words_Text(archive, archiveSize, nameAt) : "";
        if (!name) return LoadFail("a name outside the archive");
        std::vector<PathPoint> copy((size_t)points);
        for (int32_t k = 0; k < points; ++k)
        {
            const uint8_t* p = r + 20 + 12 * k;
            copy[(size_t)k] = PathPoint{Words_ReadF32(p), Words_ReadF32(p + 4), Words_ReadF32(p + 8)};
        }
        CPath* path = NewPath();
        if (!path || !path->Load(Words_ReadI32(r + 4), Words_ReadU32(r + 8) != 0, Words_ReadI32(r + 12),
                                 copy.data(), points))
        {
            DeletePath(path);
            return LoadFail("out of memory");
        }
        s_table.paths[i] = path;
        MemMgr_Free(s_table.names[i]);
        s_table.names[i] = CopyText(name);
    }
    return true;
}

void Path_Clear()
{
    for (int32_t i = 0; i < s_table.capacity; ++i)
    {
        DeletePath(s_table.paths[i]);
        MemMgr_Free(s_table.names[i]);
    }
    MemMgr_Free(s_table.paths);
    MemMgr_Free(s_table.names);
    s_table = PathTable{};
}

int32_t Path_Count()
{
    return s_table.count;
}

int32_t Path_Capacity()
{
    return s_table.capacity;
}

int32_t Path_CountExisting()
{
    int32_t n = 0;
    for (int32_t i = 0; i < s_table.count; ++i)
        n += s_table.paths[i] != nullptr;
    return n;
}

bool Path_IsValid(int32_t index)
{
    return index >= 0 && index < s_table.count && s_table.paths[index];
}

CPath* Path_Get(int32_t index)
{
    return Path_IsValid(index) ? s_table.paths[index] : nullptr;
}

// An instance following a path reads its length and points through this, with
// or without the runner's start-up.
static const bool s_instancePathsFilled = []
{
    g_InstanceAssets.pathLength = [](int32_t path) -> float
    {
        const CPath* p = Path_Get(path);
        return p ? p->GetLength() : -1.0f;
    };
    g_InstanceAssets.pathPoint = [](int32_t path, float pos, float* x, float* y, float* speed)
    {
        // A missing path leaves the outputs untouched, so the caller must give them values
        // beforehand.
        if (const CPath* p = Path_Get(path)) p->GetPosition(pos, x, y, speed);
    };
    return true;
}();

const char* Path_GetName(int32_t index)
{
    // A slot refilled by Path_Assign holds a path without a name.
    return Path_IsValid(index) && s_table.names[index] ? s_table.names[index] : "<undefined>";
}

int32_t Path_Find(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < s_table.count; ++i)
        if (s_table.paths[i] && s_table.names[i] && strcmp(s_table.names[i], name) == 0) return i;
    return -1;
}

void Path_GetIndices(std::vector<int32_t>* out)
{
    // Appends in rising order and does not empty out first.
    for (int32_t i = 0; i < s_table.count; ++i)
        if (s_table.paths[i]) out->push_back(i);
}

int32_t Path_Add()
{
    const int32_t old = s_table.count;
    if (s_table.capacity <= old)
    {
        // Grows by half, or to 11 more than the count when that gains nothing: capacity 0 becomes
        // 11, then 16, then 24. The sum is done in 64 bits so that it cannot overflow before the
        // limit is tested.
        const int64_t grown = (int64_t)3 * s_table.capacity / 2;
        const int64_t capacity = grown > old ? grown : (int64_t)old + 11;
        if (capacity > INT32_MAX / 8 || !Resize((int32_t)capacity)) return -1;
    }
    return AppendSlot(NewPath());
}

bool Path_Delete(int32_t index)
{
    if (!Path_IsValid(index)) return false;
    DeletePath(s_table.paths[index]);
    MemMgr_Free(s_table.names[index]);
    // The count is not lowered, even for the last slot, so Path_Add does not hand this index out
    // again.
    s_table.paths[index] = nullptr;
    s_table.names[index] = nullptr;
    return true;
}

int32_t Path_Duplicate(int32_t index)
{
    if (!Path_IsValid(index)) return -1;
    // The arrays end exactly at the new count.
    const int32_t count = s_table.count + 1;
    // This can also shrink the arrays: with 3 paths and capacity 11 they go to 4. Nothing is lost,
    // as the slots past the count are null.
    if (!Resize(count)) return -1;
    // The copy gets a "__newpath" name from AppendSlot, not the name of its source.
    CPath* copy = NewPath();
    if (copy) copy->Assign(s_table.paths[index]);
    return AppendSlot(copy);
}

bool Path_Assign(int32_t target, int32_t source)
{
    if (!Path_IsValid(source) || target < 0 || target >= s_table.count) return false;
    if (target == source)
    {
        VM_Error("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (!s_table.paths[target])
    {
        s_table.paths[target] = NewPath();
        if (!s_table.paths[target]) return false;
    }
    // Only the path's contents are copied; a target that already had a name keeps it.
    s_table.paths[target]->Assign(s_table.paths[source]);
    return true;
}
