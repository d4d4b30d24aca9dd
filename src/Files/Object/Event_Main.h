// Events: display names (used by the error reporter and the debugger).
//
// Not yet: the event record, PerformEvent and the dispatchers (the objects-and-
// events work adds them to this file).
#pragma once
#include <cstdint>

// Static buffers, overwritten by the next call.
const char* Event_GetName(int32_t type, int32_t subtype);
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseEventName(int32_t n);
const char* Event_GetOtherEventName(int32_t n);
const char* Event_GetAsyncName(int32_t n);
