// CScriptObject: the collected object behind structs, methods, instances and the
// locals of a call frame.
//
// Members live in the member map, keyed by variable id; each member's value is a
// 16-byte cell of its own, so a pointer to a member stays valid while the member
// exists (the map can grow without moving values).
//
// Not yet: this is the least object the interpreter needs — the member map, a
// prototype link, a class name and the object kind. The value-cell pool, recycled
// blocks, hooks, weak references, the collector's fields and the method objects
// come with the object-model work, which replaces this file's body and keeps these
// entry points.
//
// Depends on: Files/Code/Code_Main (RValue), Platform/Hash, Platform/MemoryManager.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Platform/Hash.h"

enum ScriptObjectKind : int32_t
{
    OBJK_Struct = 0,
    OBJK_Instance = 1,
    OBJK_Accessor = 2,
    OBJK_Method = 3,
    OBJK_Property = 4,
    OBJK_ArrayOwner = 5,
    OBJK_WeakRef = 6,
    OBJK_Proxy = 7,
    OBJK_Prototype = 29,
};

using MemberMap = CHashMap<int32_t, RValue*, HashKey::Id>;

class CScriptObject
{
  public:
    virtual ~CScriptObject();

    // A new object allocated for `slotCount` members whose new cells get `defaultKind`.
    static CScriptObject* Alloc(int32_t slotCount, uint32_t defaultKind, int32_t objectKind);

    RValue* FindMemberById(int32_t id);
    // Creates the member (kind = the default member kind, payload 0) when absent;
    // null only when memory ran out.
    RValue* GetOrAddMemberById(int32_t id);
    // Looks along the prototype chain; *holder receives the object that has it.
    RValue* FindMemberInChain(int32_t id, CScriptObject** holder);
    int32_t MemberCount() const { return m_members ? m_members->Count() : 0; }
    template <typename F> void ForEachMember(F&& f)
    {
        if (m_members) m_members->ForEach([&](int32_t id, RValue* cell) { f(id, cell); });
    }

    MemberMap* m_members = nullptr;
    CScriptObject* m_prevFree = nullptr; // a locals struct's link to its enclosing scope
    CScriptObject* m_prototype = nullptr;
    const char* m_className = nullptr;
    int32_t m_slotCount = 0;
    uint32_t m_flags = 0;
    int32_t m_generation = 0;
    int32_t m_objectKind = OBJK_Struct;
    uint32_t m_defaultKind = RVK_Unset;
};

// Frees an object and releases what its members hold (mode: 0 at the end of
// VM_Exec, 1 from the loops; both release now in this form).
void GC_FreeObject(CScriptObject* obj, int32_t mode);

// The locals of a call frame: null for n <= 0.
CScriptObject* Locals_Create(int32_t n);
