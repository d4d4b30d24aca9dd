// CScriptObject: the collected object behind structs, methods, instances and the
// locals of a call frame.
//
// Not yet: this is the least object the interpreter needs — a class name, an object
// kind, a prototype link and a fixed array of member slots addressed by slot
// number. Member maps by variable id, hooks, the collector's generations and the
// method objects come with the object-model work, which replaces this file's body.
//
// Depends on: Files/Code/Code_Main (RValue), Platform/MemoryManager.
#pragma once
#include "Files/Code/Code_Main.h"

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

class CScriptObject
{
  public:
    virtual ~CScriptObject();

    // A new object with room for `capacity` member slots of `defaultKind`.
    static CScriptObject* Alloc(int32_t capacity, uint32_t defaultKind, int32_t objectKind);

    RValue* Slot(int32_t i) { return (i >= 0 && i < m_capacity) ? &m_slots[i] : nullptr; }
    int32_t Capacity() const { return m_capacity; }

    const char* m_className = nullptr;
    CScriptObject* m_prototype = nullptr;
    int32_t m_objectKind = OBJK_Struct;
    int32_t m_generation = 0;
    uint32_t m_defaultKind = RVK_Unset;

  private:
    RValue* m_slots = nullptr;
    int32_t m_capacity = 0;
};

// Frees an object and releases what its members hold (mode: 0 at the end of
// VM_Exec, 1 from the loops; both release now in this form).
void GC_FreeObject(CScriptObject* obj, int32_t mode);

// The locals of a call frame: null for n <= 0.
CScriptObject* Locals_Create(int32_t n);
