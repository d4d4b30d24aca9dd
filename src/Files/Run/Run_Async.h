// The async events' way into the world. The async pass of the request list
// (Files/IO/Async_Event) reaches the instances and the deferred script calls
// through g_AsyncEventWorld, which the update passes fill in before main
// (Run_Update.cpp) with this and their queued-call routines.
#pragma once
#include <cstdint>

// Async event (7, kind) on every instance of the objects that have it, in the
// event list's order; instances created during this round wait for the next.
void Run_AsyncEvent(int32_t kind);
