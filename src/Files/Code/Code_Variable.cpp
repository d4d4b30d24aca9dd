// The least name table: names in registration order, a map from text to index.
#include "Files/Code/Code_Variable.h"

#include "Platform/Hash.h"

#include <cstring>
#include <new>

namespace
{
struct NameHash
{
    static uint32_t Hash(const char* s)
    {
        uint32_t h = 2166136261u;
        for (; *s; ++s) h = (h ^ (uint8_t)*s) * 16777619u;
        return h;
    }
};
using NameMap = CHashMap<const char*, int32_t, NameHash>;

char** g_names = nullptr;
bool g_tablesExist = false;
int32_t g_count = 0;
int32_t g_capacity = 0;
NameMap* g_map = nullptr;

int32_t Add(const char* name)
{
    if (!g_map)
    {
        void* mem = MemMgr_Alloc(sizeof(NameMap));
        if (!mem) return -1;
        g_map = new (mem) NameMap(8);
    }
    if (int32_t* found = g_map->Find(name)) return 100000 + *found;
    if (g_count >= g_capacity)
    {
        int32_t cap = g_capacity ? (g_capacity * 3 + 2) / 2 : 16;
        char** n = (char**)MemMgr_ReAlloc(g_names, sizeof(char*) * (size_t)cap);
        if (!n) return -1;
        g_names = n;
        g_capacity = cap;
    }
    size_t len = strlen(name);
    char* copy = (char*)MemMgr_AllocNoClear(len + 1);
    if (!copy) return -1;
    memcpy(copy, name, len + 1);
    g_names[g_count] = copy;
    g_map->Insert(copy, g_count);
    return 100000 + g_count++;
}
} // namespace

void Variable_InitNameTables(int32_t, int32_t nameCount, int32_t)
{
    Variable_FreeNameTables();
    g_tablesExist = true;
    if (nameCount > 0 && nameCount < (1 << 24))
    {
        g_names = (char**)MemMgr_Alloc(sizeof(char*) * (size_t)nameCount);
        g_capacity = g_names ? nameCount : 0;
    }
}

int32_t Variable_RegisterInstanceName(const char* name) { return name ? Add(name) : -1; }
int32_t Variable_FindOrAddGlobalName(const char* name) { return name ? Add(name) : -1; }

const char* Variable_GetName(int32_t id)
{
    int32_t i = id - 100000;
    return (i >= 0 && i < g_count) ? g_names[i] : "<unknown variable>";
}

int32_t Variable_NameCount() { return g_count; }

void Variable_FreeNameTables()
{
    if (g_map)
    {
        g_map->~NameMap();
        MemMgr_Free(g_map);
        g_map = nullptr;
    }
    for (int32_t i = 0; i < g_count; ++i) MemMgr_Free(g_names[i]);
    MemMgr_Free(g_names);
    g_names = nullptr;
    g_count = g_capacity = 0;
    g_tablesExist = false;
}

bool Variable_NameTablesExist() { return g_tablesExist; }
