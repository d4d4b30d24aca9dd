// The least script object: a member-slot array with a class name and a kind.
#include "Files/Code/Code_Object.h"

#include "Platform/MemoryManager.h"

#include <new>

CScriptObject::~CScriptObject()
{
    for (int32_t i = 0; i < m_capacity; ++i) RValue_Free(&m_slots[i]);
    MemMgr_Free(m_slots);
}

CScriptObject* CScriptObject::Alloc(int32_t capacity, uint32_t defaultKind, int32_t objectKind)
{
    void* mem = MemMgr_Alloc(sizeof(CScriptObject));
    if (!mem) return nullptr;
    CScriptObject* obj = new (mem) CScriptObject();
    obj->m_objectKind = objectKind;
    obj->m_defaultKind = defaultKind;
    if (capacity > 0)
    {
        obj->m_slots = (RValue*)MemMgr_Alloc(sizeof(RValue) * (size_t)capacity);
        if (obj->m_slots)
        {
            obj->m_capacity = capacity;
            for (int32_t i = 0; i < capacity; ++i)
            {
                obj->m_slots[i].v64 = 0;
                obj->m_slots[i].flags = 0;
                obj->m_slots[i].kind = defaultKind;
            }
        }
    }
    return obj;
}

void GC_FreeObject(CScriptObject* obj, int32_t)
{
    if (!obj) return;
    obj->~CScriptObject();
    MemMgr_Free(obj);
}

CScriptObject* Locals_Create(int32_t n)
{
    if (n <= 0) return nullptr;
    CScriptObject* obj = CScriptObject::Alloc(n, RVK_Unset, OBJK_Struct);
    if (obj) obj->m_className = "Locals";
    return obj;
}
