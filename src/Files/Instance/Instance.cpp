// The least instance list: creation order, an id map.
#include "Files/Instance/Instance.h"

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Main.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <new>

namespace
{
CInstance* g_first = nullptr;
CInstance* g_last = nullptr;
using IdMap = CHashMap<int32_t, CInstance*, HashKey::Int>;
IdMap* g_ids = nullptr;
} // namespace

CInstance* Instance_Create(int32_t objectIndex, int32_t id)
{
    void* mem = MemMgr_Alloc(sizeof(CInstance));
    if (!mem) return nullptr;
    CInstance* inst = new (mem) CInstance();
    inst->m_objectKind = OBJK_Instance;
    inst->m_defaultKind = RVK_Unset;
    inst->m_slotCount = g_DefaultMemberCapacity;
    inst->m_objectIndex = objectIndex;
    inst->m_id = id;
    inst->m_className = "instance";
    if (!g_ids)
    {
        void* m = MemMgr_Alloc(sizeof(IdMap));
        if (m) g_ids = new (m) IdMap(8);
    }
    if (g_ids) g_ids->Insert(id, inst);
    if (g_last) g_last->m_pNext = inst;
    else g_first = inst;
    g_last = inst;
    return inst;
}

CInstance* VM_FindInstanceById(int32_t id)
{
    if (id < 0 || !g_ids) return nullptr;
    CInstance** found = g_ids->Find(id);
    return found ? *found : nullptr;
}

CInstance* Instance_First() { return g_first; }

CInstance* Instance_FindFirstOfObject(int32_t n)
{
    if (n >= 0 && n <= 99999)
    {
        for (CInstance* i = g_first; i; i = i->m_pNext)
            if (i->m_objectIndex == n && i->IsActive()) return i;
    }
    else if (n >= 0)
        return VM_FindInstanceById(n);
    VM_Error("Unable to find any instance for object index '%d' name '%s'", n, "(null)");
    return nullptr;
}

CInstance* Instance_FindFirstOfObjectQuiet(int32_t n)
{
    if (n >= 0 && n <= 99999)
    {
        for (CInstance* i = g_first; i; i = i->m_pNext)
            if (i->m_objectIndex == n && i->IsActive()) return i;
        return nullptr;
    }
    return VM_FindInstanceById(n);
}

void Instance_FreeAll()
{
    while (g_first)
    {
        CInstance* next = g_first->m_pNext;
        g_first->~CInstance();
        MemMgr_Free(g_first);
        g_first = next;
    }
    g_last = nullptr;
    if (g_ids)
    {
        g_ids->~IdMap();
        MemMgr_Free(g_ids);
        g_ids = nullptr;
    }
}
