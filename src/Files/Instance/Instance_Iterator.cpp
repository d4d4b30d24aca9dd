// The instance iterator over object lists, the pending lists and the room's lists.
#include "Files/Instance/Instance_Iterator.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"

// Instances of descendant objects match as well; one without a bound object matches nothing.
bool Instance_MatchesObject(const CInstance* inst, int32_t k)
{
    CObject* o = inst->m_pObject;
    return o && (o->m_index == k || o->HasAncestor(k));
}

// Sets the starting state: -1 yields one object, -2 walks the room's active instances, and 0
// starts the walk by object, which goes on through 1 (pending object changes), 2 (pending
// activations) and 3 (deactivated instances).
void CInstanceIterator::Init(int32_t designator, CScriptObject* self, CScriptObject* other,
                             bool withDeactivated)
{
    node = nullptr;
    allCurrent = deactivatedCurrent = nullptr;
    object = nullptr;
    single = nullptr;
    id = designator;
    state = -1;
    position = 0;
    includeDeactivated = withDeactivated ? 1 : 0;
    deactivatedStarted = false;
    switch (designator)
    {
    case -5: single = g_pGlobal; return;
    case -3:
        allCurrent = Instance_First();
        state = -2;
        return;
    case -2: single = other; return;
    case -1: single = self; return;
    default: break;
    }
    if (designator > 99999)
    {
        single = VM_FindInstanceById(designator);
        return;
    }
    state = 0;
    object = Object_Get(designator);
    node = object ? object->m_instancesRecursive.first : nullptr;
    // An object without listed instances may still have matches in the pending lists, so the walk
    // moves on instead of ending.
    if (!node || !node->instance) state = 1;
}

// Skips entries that do not match but stays on the one it returns, so repeated calls give the same
// instance until Next is called. Null means the walk is over.
CScriptObject* CInstanceIterator::Get()
{
    switch (state)
    {
    case -1: return single;
    case -2: return allCurrent;
    case 0: return node ? node->instance : nullptr;
    default: break;
    }
    if (state == 1)
    {
        for (; position < Instance_ObjectChangeCount(); ++position)
            if (Instance_MatchesObject(Instance_ObjectChangeAt(position), id))
                return Instance_ObjectChangeAt(position);
        state = 2;
        position = 0;
    }
    if (state == 2)
    {
        for (; position < Instance_ActivationSetCount(); ++position)
        {
            CInstance* i = Instance_ActivationSetAt(position);
            if ((i->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST) && Instance_MatchesObject(i, id)) return i;
        }
        state = 3;
        position = 0;
    }
    // State 3 is kept, so further calls also end here.
    if (!includeDeactivated) return nullptr;
    // The flag tells a list not yet begun from one walked to its end; both have a null
    // deactivatedCurrent, and without it the list would start over.
    if (!deactivatedStarted)
    {
        deactivatedCurrent = Instance_FirstDeactivated();
        deactivatedStarted = true;
    }
    for (; deactivatedCurrent; deactivatedCurrent = deactivatedCurrent->m_pNext)
        if (Instance_MatchesObject(deactivatedCurrent, id)) return deactivatedCurrent;
    return nullptr;
}

// Steps on from the entry where Get stopped. The links are read only now, so the current node or
// instance must still be valid and linked when this is called.
void CInstanceIterator::Next()
{
    switch (state)
    {
    case 0:
        node = node ? node->next : nullptr;
        if (!node || !node->instance)
        {
            state = 1;
            position = 0;
        }
        break;
    case 1:
        if (position < Instance_ObjectChangeCount())
            ++position;
        else
        {
            state = 2;
            position = 0;
        }
        break;
    case 2:
        if (position < Instance_ActivationSetCount())
            ++position;
        else
            state = 3;
        break;
    case 3:
        if (deactivatedCurrent) deactivatedCurrent = deactivatedCurrent->m_pNext;
        break;
    case -2:
        if (allCurrent) allCurrent = allCurrent->m_pNext;
        break;
    // A single object is yielded once; clearing it makes the next Get return null.
    default: single = nullptr; break;
    }
}
