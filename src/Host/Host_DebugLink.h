// What the remote debugger's waits ask of the host: the window's events (a person
// closing the window ends a game the debugger holds) and the idle wait between
// two looks at the tool's socket. The peer is a real program on a real socket, so
// the wait is real time under either clock (the fake clock's sleeps return at once
// and would spin).
//
// Test double: HostDebugLink_UseIdleDouble runs a function in place of the wait.
#pragma once
#include <cstdint>

// null: the real wait again.
void HostDebugLink_UseIdleDouble(void (*wait)(int64_t microseconds));
