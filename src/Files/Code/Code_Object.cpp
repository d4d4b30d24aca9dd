// The least script object: a member map of value cells, a prototype, a class name.
#include "Files/Code/Code_Object.h"

#include "Platform/MemoryManager.h"

#include <new>

CScriptObject::~CScriptObject()
{
    if (!m_members) return;
    m_members->ForEach([](int32_t, RValue* cell) {
        RValue_Free(cell);
        MemMgr_Free(cell);
    });
    m_members->~MemberMap();
    MemMgr_Free(m_members);
    m_members = nullptr;
}

CScriptObject* CScriptObject::Alloc(int32_t slotCount, uint32_t defaultKind, int32_t objectKind)
{
    void* mem = MemMgr_Alloc(sizeof(CScriptObject));
    if (!mem) return nullptr;
    CScriptObject* obj = new (mem) CScriptObject();
    obj->m_objectKind = objectKind;
    obj->m_defaultKind = defaultKind;
    obj->m_slotCount = slotCount > 0 ? slotCount : 0;
    return obj;
}

RValue* CScriptObject::FindMemberById(int32_t id)
{
    if (!m_members) return nullptr;
    RValue** cell = m_members->Find(id);
    return cell ? *cell : nullptr;
}

RValue* CScriptObject::GetOrAddMemberById(int32_t id)
{
    if (RValue* found = FindMemberById(id)) return found;
    if (!m_members)
    {
        void* mem = MemMgr_Alloc(sizeof(MemberMap));
        if (!mem) return nullptr;
        m_members = new (mem) MemberMap(8);
    }
    RValue* cell = (RValue*)MemMgr_Alloc(sizeof(RValue));
    if (!cell) return nullptr;
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    if (!m_members->Insert(id, cell))
    {
        MemMgr_Free(cell);
        return nullptr;
    }
    return cell;
}

RValue* CScriptObject::FindMemberInChain(int32_t id, CScriptObject** holder)
{
    // A prototype chain is short; the bound guards against a cycle.
    int guard = 0;
    for (CScriptObject* o = this; o && guard < 1024; o = o->m_prototype, ++guard)
        if (RValue* cell = o->FindMemberById(id))
        {
            if (holder) *holder = o;
            return cell;
        }
    return nullptr;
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
