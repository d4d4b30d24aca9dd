// Rooms.
//
// Not yet: the room list and ROOM loading (the rooms work). Until then no room exists.
#pragma once
#include <cstdint>

const char* Room_GetName(int32_t index); // "<undefined>" when there is no such room
