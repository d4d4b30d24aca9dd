// An object's instance lists (see the header).
#include "Files/Object/Object_InstanceList.h"

#include "Platform/MemoryManager.h"

// Keeps a doubly linked list in joining order: Add and Remove wrap Link and Unlink with a node's
// allocation and release, while lists of borrowed nodes go through Link and Unlink directly.
void ObjectInstanceList::Add(CInstance* inst)
{
    Node* n = (Node*)MemMgr_Alloc(sizeof(Node));
    if (!n) return;
    Link(n, inst);
}

void ObjectInstanceList::Remove(CInstance* inst)
{
    for (Node* n = first; n; n = n->next)
        if (n->instance == inst)
        {
            Unlink(n);
            MemMgr_Free(n);
            return;
        }
}

void ObjectInstanceList::Link(Node* node, CInstance* inst)
{
    node->instance = inst;
    node->previous = last;
    node->next = nullptr;
    if (last) last->next = node;
    else first = node;
    last = node;
    ++count;
}

void ObjectInstanceList::Unlink(Node* node)
{
    // A null instance marks a node that is on no list, so a second Unlink leaves the ends and
    // count alone.
    if (!node->instance) return;
    if (node->previous) node->previous->next = node->next;
    else first = node->next;
    if (node->next) node->next->previous = node->previous;
    else last = node->previous;
    node->next = node->previous = nullptr;
    node->instance = nullptr;
    --count;
}

void ObjectInstanceList::Clear()
{
    while (first)
    {
        // Read before the node is freed or has its links nulled.
        Node* next = first->next;
        if (nodesOwned) MemMgr_Free(first);
        else first->next = first->previous = nullptr, first->instance = nullptr;
        first = next;
    }
    last = nullptr;
    count = 0;
}
