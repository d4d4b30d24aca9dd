// The builtin registry: an array of entries (growing by 500) and a name index.
#include "Files/Code/Code_Function.h"

#include "Files/Code/Code_Error.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Hash.h"

#include <new>

namespace
{
struct CStringKey
{
    static uint32_t Hash(const char* s)
    {
        // FNV-1a until the string hash of the runtime library arrives.
        uint32_t h = 2166136261u;
        for (; *s; ++s) h = (h ^ (uint8_t)*s) * 16777619u;
        return h;
    }
};
using NameIndex = CHashMap<const char*, int32_t, CStringKey>;

BuiltinFunction* g_pEntries = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
NameIndex* g_pIndex = nullptr;

NameIndex* Index()
{
    if (!g_pIndex)
    {
        void* mem = MemMgr_Alloc(sizeof(NameIndex));
        if (mem) g_pIndex = new (mem) NameIndex(8);
    }
    return g_pIndex;
}
} // namespace

BuiltinFunction* g_pCurrentBuiltin = nullptr;

void Function_Add(const char* name, BuiltinRoutine routine, int32_t argc, bool)
{
    if (!name) return;
    if (g_count >= g_capacity)
    {
        BuiltinFunction* e = (BuiltinFunction*)MemMgr_ReAlloc(g_pEntries, sizeof(BuiltinFunction) * (size_t)(g_capacity + 500));
        if (!e) return;
        g_pEntries = e;
        g_capacity += 500;
    }
    NameIndex* index = Index();
    if (index && index->Find(name)) VM_Error("Function_Add being called twice for the same function name %s", name);
    g_pEntries[g_count] = BuiltinFunction{name, routine, argc};
    if (index) index->Insert(name, g_count);
    ++g_count;
}

bool Function_Find(const char* name, int32_t* id)
{
    *id = -1;
    if (!name || !*name) return false;
    int32_t script = Script_Find(name);
    if (script >= 0)
    {
        *id = script + 100000;
        return true;
    }
    if (g_pIndex)
        if (int32_t* pos = g_pIndex->Find(name))
        {
            *id = *pos;
            return true;
        }
    return false;
}

BuiltinFunction* Function_Get(int32_t position)
{
    return (position >= 0 && position < g_count) ? &g_pEntries[position] : nullptr;
}

int32_t Function_Count() { return g_count; }

const char* Function_GetName(const BuiltinFunction* entry) { return entry ? entry->name : "Unknown Function"; }

void Function_FreeAll()
{
    MemMgr_Free(g_pEntries);
    g_pEntries = nullptr;
    g_count = g_capacity = 0;
    if (g_pIndex)
    {
        g_pIndex->~NameIndex();
        MemMgr_Free(g_pIndex);
        g_pIndex = nullptr;
    }
    g_pCurrentBuiltin = nullptr;
}
