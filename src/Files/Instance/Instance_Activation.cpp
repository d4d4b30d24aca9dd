// The activation builtins' candidate lists (see the header).
#include "Files/Instance/Instance_Activation.h"

#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Current.h"
#include "Platform/MemoryManager.h"

namespace
{
InstanceCandidateList g_lists[2]; // active, deactivated

void Append(InstanceCandidateList& list, CInstance* inst)
{
    if (list.count == list.capacity)
    {
        const int32_t capacity = list.capacity ? list.capacity * 2 : 32;
        auto* items = (CInstance**)MemMgr_Alloc(sizeof(CInstance*) * (size_t)capacity);
        if (!items) return; // out of memory: the candidate is left out
        for (int32_t i = 0; i < list.count; ++i)
            items[i] = list.items[i];
        MemMgr_Free(list.items);
        list.items = items;
        list.capacity = capacity;
    }
    list.items[list.count++] = inst;
}

bool Live(const CInstance* i)
{
    return (i->m_Instflags & INSTANCE_SKIP_MASK) == 0;
}
bool DeactivatedOnly(const CInstance* i)
{
    return (i->m_Instflags & INSTANCE_SKIP_MASK) == INSTANCE_DEACTIVATED;
}
bool InSpace(const CInstance* i, int32_t space)
{
    return space == 3 || i->CollisionSpace() == space;
}

// The list built again from the room when it is stale, given a test, or for
// another space. which 0: live candidates, 1: deactivated-only ones.
const InstanceCandidateList& Build(int32_t which, int32_t space, InstanceCandidateTest test)
{
    InstanceCandidateList& list = g_lists[which];
    if (!test && !g_InstanceActivationChanged[which] && list.space == space) return list;
    list.count = 0;
    g_InstanceActivationChanged[which] = false;
    list.space = space;
    bool (*wanted)(const CInstance*) = which == 0 ? Live : DeactivatedOnly;
    auto visit = [&](CInstance* i)
    {
        if (i->m_objectKind != OBJK_Instance || !wanted(i) || !InSpace(i, space)) return;
        if (test) test(i);
        if (!test || which == 1) Append(list, i);
    };
    // Only a running room's lists: what waits in the holding room takes part in
    // no activation. With a room running, the lists below are that room's.
    if (g_CurrentRoom)
    {
        const bool pending = Instance_ActivationSetCount() > 0;
        if (which == 0 || pending)
            for (CInstance* i = Instance_First(); i; i = i->m_pNext)
                visit(i);
        if (which == 1 || pending)
            for (CInstance* i = Instance_FirstDeactivated(); i; i = i->m_pNext)
                visit(i);
    }
    // A test leaves the active list without its candidates: not a list to reuse.
    if (test && which == 0) list.space = -1;
    return list;
}
} // namespace

const InstanceCandidateList& Instance_ActiveList(int32_t space, InstanceCandidateTest test)
{
    return Build(0, space, test);
}

const InstanceCandidateList& Instance_DeactivatedList(int32_t space, InstanceCandidateTest test)
{
    return Build(1, space, test);
}

void Instance_FreeCandidateLists()
{
    for (InstanceCandidateList& list : g_lists)
    {
        MemMgr_Free(list.items);
        list = InstanceCandidateList{};
    }
}
