// An object's list of its instances, in the order they joined: the lists the
// event walks go through (CObject::m_instances, m_instancesRecursive).
//
// A list's nodes are its own (from the memory manager, one per Add) unless it is
// made with nodesOwned false: then each node is one its instance carries
// (CInstance::m_objectNode), handed in to Link and Unlink, and never freed here.
// The own-object lists are of that kind, so that their walk reads one cache line
// of each instance and no node apart from it. A node of that kind is off every
// list while its instance is null.
#pragma once
#include <cstdint>

class CInstance;

struct ObjectInstanceList
{
    struct Node
    {
        Node* next;
        Node* previous;
        CInstance* instance;
    };
    Node* first = nullptr;
    Node* last = nullptr;
    int32_t count = 0;
    bool nodesOwned = true;

    // Lists with their own nodes: a new node at the end; the first node of inst
    // freed (nothing when there is none).
    void Add(CInstance* inst);
    void Remove(CInstance* inst);
    // Lists of the instances' nodes: node (inst's, off every list) at the end; the
    // node off this list (nothing when it is on none). The caller knows the list a
    // node is on: an instance's listed object.
    void Link(Node* node, CInstance* inst);
    void Unlink(Node* node);
    // Empty: own nodes freed, instance nodes left off every list.
    void Clear();
};
