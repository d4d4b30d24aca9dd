// The debugger's host calls (see the header).
#include "Host/Host_DebugLink.h"

#include "Files/Debug/Debug_NetworkInterface.h"
#include "Host/Host_Window.h"

#include <unistd.h>

namespace
{
// Fills the debugger's table of host calls before main with the window's event pump, its close
// request and an idle wait that really sleeps unless a test has put a function in its place.
void (*s_idleDouble)(int64_t) = nullptr;

void IdleWait(int64_t microseconds)
{
    if (s_idleDouble)
    {
        s_idleDouble(microseconds);
        return;
    }
    if (microseconds > 0) usleep((useconds_t)microseconds);
}
} // namespace

void HostDebugLink_UseIdleDouble(void (*wait)(int64_t))
{
    s_idleDouble = wait;
}

static const bool s_debugHostOpsFilled = []
{
    g_DebugHostOps = {HostWindow_PumpEvents, HostWindow_CloseRequested, IdleWait};
    return true;
}();
