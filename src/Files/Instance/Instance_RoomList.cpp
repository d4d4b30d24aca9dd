// A room's instance list (see Instance_RoomList.h).
#include "Files/Instance/Instance_RoomList.h"

#include "Files/Instance/Instance.h"

// An instance that joins a list may come with speeds (a room state brought back,
// an activated or carried instance): it takes its place in the motion list too.
void CRoomInstanceList::Append(CInstance* inst)
{
    Instance_TakeListOrder(inst, true);
    inst->m_pNext = nullptr;
    inst->m_pPrev = tail;
    if (tail)
        tail->m_pNext = inst;
    else
        head = inst;
    tail = inst;
    ++count;
}

void CRoomInstanceList::Prepend(CInstance* inst)
{
    Instance_TakeListOrder(inst, false);
    inst->m_pPrev = nullptr;
    inst->m_pNext = head;
    if (head)
        head->m_pPrev = inst;
    else
        tail = inst;
    head = inst;
    ++count;
}

void CRoomInstanceList::Unlink(CInstance* inst)
{
    if (inst->m_pPrev)
        inst->m_pPrev->m_pNext = inst->m_pNext;
    else
        head = inst->m_pNext;
    if (inst->m_pNext)
        inst->m_pNext->m_pPrev = inst->m_pPrev;
    else
        tail = inst->m_pPrev;
    inst->m_pNext = inst->m_pPrev = nullptr;
    --count;
}

bool CRoomInstanceList::Contains(const CInstance* inst) const
{
    for (const CInstance* i = head; i; i = i->m_pNext)
        if (i == inst) return true;
    return false;
}
