// The ds_map stand-in (see the header).
#include "Files/Support/Support_Data_Structures.h"

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstring>

namespace
{
struct DsEntry
{
    char* key;
    RValue value;
};

struct DsMap
{
    DsEntry* entries;
    int32_t count;
    int32_t capacity;
};

DsMap** g_maps = nullptr;
int32_t g_mapSlots = 0;

Mutex& Lock()
{
    if (!g_pDsMutex) Mutex_CreateGlobals();
    return *g_pDsMutex;
}

DsMap* Get(int32_t index)
{
    return index >= 0 && index < g_mapSlots ? g_maps[index] : nullptr;
}

DsEntry* FindEntry(DsMap* m, const char* key)
{
    for (int32_t i = 0; i < m->count; ++i)
        if (strcmp(m->entries[i].key, key) == 0) return &m->entries[i];
    return nullptr;
}

bool Add(int32_t index, const char* key, const RValue& value, const char* text)
{
    MutexGuard guard(Lock());
    DsMap* m = Get(index);
    if (!m || !key) return false;
    if (FindEntry(m, key)) return true;
    if (m->count == m->capacity)
    {
        int32_t next = m->capacity ? m->capacity * 2 : 8;
        DsEntry* grown = (DsEntry*)MemMgr_ReAlloc(m->entries, sizeof(DsEntry) * (size_t)next);
        if (!grown) return false;
        m->entries = grown;
        m->capacity = next;
    }
    size_t n = strlen(key);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (!copy) return false;
    memcpy(copy, key, n);
    DsEntry& e = m->entries[m->count++];
    e.key = copy;
    e.value = value;
    if (text) RValue_MakeString(&e.value, text);
    return true;
}

void FreeMap(DsMap* m)
{
    for (int32_t i = 0; i < m->count; ++i)
    {
        MemMgr_Free(m->entries[i].key);
        RValue_Free(&m->entries[i].value);
    }
    MemMgr_Free(m->entries);
    MemMgr_Free(m);
}
} // namespace

int32_t DsMap_Create()
{
    MutexGuard guard(Lock());
    int32_t slot = 0;
    while (slot < g_mapSlots && g_maps[slot])
        ++slot;
    if (slot == g_mapSlots)
    {
        int32_t next = g_mapSlots ? g_mapSlots * 2 : 32;
        DsMap** grown = (DsMap**)MemMgr_ReAlloc(g_maps, sizeof(DsMap*) * (size_t)next);
        if (!grown) return -1;
        g_maps = grown;
        g_mapSlots = next;
    }
    DsMap* m = (DsMap*)MemMgr_Alloc(sizeof(DsMap));
    if (!m) return -1;
    g_maps[slot] = m;
    return slot;
}

bool DsMap_AddString(int32_t map, const char* key, const char* value)
{
    return Add(map, key, RValue_Undefined(), value ? value : "");
}

bool DsMap_AddNumber(int32_t map, const char* key, double value)
{
    return Add(map, key, RValue_Real(value), nullptr);
}

bool DsMap_Exists(int32_t map)
{
    MutexGuard guard(Lock());
    return Get(map) != nullptr;
}

const RValue* DsMap_Find(int32_t map, const char* key)
{
    MutexGuard guard(Lock());
    DsMap* m = Get(map);
    DsEntry* e = m && key ? FindEntry(m, key) : nullptr;
    return e ? &e->value : nullptr;
}

int32_t DsMap_Count(int32_t map)
{
    MutexGuard guard(Lock());
    DsMap* m = Get(map);
    return m ? m->count : -1;
}

const char* DsMap_KeyAt(int32_t map, int32_t position)
{
    MutexGuard guard(Lock());
    DsMap* m = Get(map);
    return m && position >= 0 && position < m->count ? m->entries[position].key : nullptr;
}

void DsMap_Destroy(int32_t map)
{
    MutexGuard guard(Lock());
    DsMap* m = Get(map);
    if (!m) return;
    g_maps[map] = nullptr;
    FreeMap(m);
}

int32_t DsMap_LiveCount()
{
    MutexGuard guard(Lock());
    int32_t n = 0;
    for (int32_t i = 0; i < g_mapSlots; ++i)
        n += g_maps[i] ? 1 : 0;
    return n;
}

void DsMap_FreeAll()
{
    MutexGuard guard(Lock());
    for (int32_t i = 0; i < g_mapSlots; ++i)
        if (g_maps[i]) FreeMap(g_maps[i]);
    MemMgr_Free(g_maps);
    g_maps = nullptr;
    g_mapSlots = 0;
}
