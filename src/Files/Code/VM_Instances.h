// What the interpreter needs of the game's instances, which live above it: finding
// one by id or by object, and walking those a designator names (`with`, variable
// access through an object, `other` and `self`). An instance answers the
// interpreter's questions about itself through the object base's virtual queries
// (CScriptObject::InstanceId and its neighbours), as any object does; the object
// model fills this table in when the program starts (Instance.cpp). Left null,
// there are no instances.
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>
#include <type_traits>

struct VMInstances
{
    // The instance with this id in any state (dead, deactivated, scheduled too).
    CScriptObject* (*findById)(int32_t id) = nullptr;
    // The first instance of an object or of its descendants, without an error.
    CScriptObject* (*firstOfObject)(int32_t objectIndex) = nullptr;
    // The head of the current room's active list.
    CScriptObject* (*first)() = nullptr;
    // Every candidate the designator names (an id, an object index, -3 all, -1 self,
    // -2 other), in the order the frame's passes see them; pending is true for one
    // met again in the lists of changes made during the pass. Stops when visit says
    // false. Callers skip dead, deactivated or scheduled instances themselves.
    void (*forEach)(int32_t designator, CScriptObject* self, CScriptObject* other,
                    bool (*visit)(CScriptObject* candidate, bool pending, void* context), void* context) = nullptr;
};
extern VMInstances g_VMInstances;

inline CScriptObject* VM_InstanceById(int32_t id) { return g_VMInstances.findById ? g_VMInstances.findById(id) : nullptr; }
inline CScriptObject* VM_FirstInstanceOf(int32_t objectIndex)
{
    return g_VMInstances.firstOfObject ? g_VMInstances.firstOfObject(objectIndex) : nullptr;
}
// The id of an instance; -1 for anything else (a plain block may carry the
// instance kind: an allocated instance prototype).
inline int32_t VM_InstanceIdOf(const CScriptObject* obj)
{
    return obj && obj->m_objectKind == OBJK_Instance ? obj->InstanceId() : -1;
}
inline CScriptObject* VM_FirstInstance() { return g_VMInstances.first ? g_VMInstances.first() : nullptr; }
// visit(candidate, pending) -> bool: false stops the walk.
template <typename Visit>
void VM_ForEachInstance(int32_t designator, CScriptObject* self, CScriptObject* other, Visit&& visit)
{
    using F = std::remove_reference_t<Visit>;
    if (!g_VMInstances.forEach) return;
    g_VMInstances.forEach(
        designator, self, other,
        [](CScriptObject* candidate, bool pending, void* context)
        { return (*static_cast<F*>(context))(candidate, pending); },
        &visit);
}
