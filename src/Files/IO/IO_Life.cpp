// The application's life cycle (see the header).
#include "Files/IO/IO_Life.h"

#include "Files/IO/Async_Event.h"
#include "Platform/Console.h"

// Turns life-cycle changes into a short-lived pause flag and system events. Resigning active only
// raises a request; OS_UpdatePauseEvent later moves it into the paused flag, and its next call
// lowers that flag again.
OSPauseState g_OSPause;

void OS_UpdatePauseEvent()
{
    // Tested before paused, so a request raised during a paused frame keeps the flag up for
    // another one.
    if (g_OSPause.requested)
    {
        g_ReleaseConsoleOutput.Output("Pause event has been registered for this frame\n");
        g_OSPause.paused = true;
        g_OSPause.requested = false;
    }
    else if (g_OSPause.paused)
    {
        g_ReleaseConsoleOutput.Output("Pause event has been unregistered\n");
        g_OSPause.paused = false;
    }
}

void Life_WillResignActive()
{
    g_OSPause.requested = true;
}

void Life_DidBecomeActive()
{
    AsyncEvent_Post(AsyncMap_Create(1, "event_type", 0.0, "onResume"), ASYNC_EVENT_SYSTEM);
}

void Life_PostDisplayLayout(int32_t top, int32_t bottom, int32_t left, int32_t right)
{
    const char* none = nullptr;
    // The leading 5 must match the number of name, number and string triples that follow.
    AsyncEvent_Post(AsyncMap_Create(5, "type", 0.0, "DisplayLayoutInfo", "safeinsettop", (double)top, none,
                                    "safeinsetbottom", (double)bottom, none, "safeinsetleft", (double)left,
                                    none, "safeinsetright", (double)right, none),
                    ASYNC_EVENT_SYSTEM);
}
