// The lists a room holds its instances on, and what an instance asks of the room
// that holds it. The list is plain list code over CInstance's own links, so it
// stands on the instance floor; the room itself stands on the world's floor above.
#pragma once
#include <cstdint>

class CInstance;
class CRoom;

// One of a room's two instance lists: intrusive through CInstance::m_pNext and
// m_pPrev, in insertion order; count always equals the length.
struct CRoomInstanceList
{
    CInstance* head = nullptr;
    CInstance* tail = nullptr;
    int32_t count = 0;

    void Append(CInstance* inst);
    void Prepend(CInstance* inst);
    void Unlink(CInstance* inst);
    bool Contains(const CInstance* inst) const;
};

// What the instances ask of a room: its lists, whether it is persistent, the
// holding room made while no room runs, and the room's own passes over its lists
// (the dead sweep, the activation changes, the unload). The rooms sit on the
// world's floor above, so Files/Room/Room_Main.cpp fills this in before main. Left
// empty there are no rooms: no room is made, none lists an instance, and each pass
// has nothing to do.
struct InstanceRooms
{
    // The room's deactivated list when deactivated, else its active one.
    CRoomInstanceList* (*list)(CRoom* room, bool deactivated) = nullptr;
    bool (*persistent)(const CRoom* room) = nullptr;
    CRoom* (*create)() = nullptr; // null when out of memory
    void (*destroy)(CRoom* room) = nullptr;
    void (*freeInstances)(CRoom* room) = nullptr;
    void (*removeDeadInstances)(CRoom* room) = nullptr;
    void (*applyActivationChanges)(CRoom* room) = nullptr;
};
extern InstanceRooms g_InstanceRooms;
