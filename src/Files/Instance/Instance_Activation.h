// The candidate lists of the activation builtins: the live and the
// deactivated-only instances of the current room in one collision space, each
// kept between calls until an activation change or a destruction (the dirty
// flags g_InstanceActivationChanged[0] and [1]) or another space makes it stale.
//
// With a per-instance test the candidates go to the test; the active list then
// keeps none of them, so the next call without a test builds it again.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

class CInstance;

struct InstanceCandidateList
{
    CInstance** items = nullptr; // owned (MemoryManager); 32 at first, doubling
    int32_t count = 0, capacity = 0;
    int32_t space = -1;
};

using InstanceCandidateTest = void (*)(CInstance* inst);

// Live instances of the room's active list in the space (and, while activation
// changes are pending, the live ones of its deactivated list).
const InstanceCandidateList& Instance_ActiveList(int32_t space, InstanceCandidateTest test);
// Deactivated-only instances in the space: from the deactivated list, and from the
// active list while activation changes are pending. The test sees each, and each is
// listed as well.
const InstanceCandidateList& Instance_DeactivatedList(int32_t space, InstanceCandidateTest test);
// Frees both lists (game end).
void Instance_FreeCandidateLists();
