// The audio system's face (see the header).
#include "Files/Audio/Audio_Main.h"

#include "Files/IO/Async_Event.h"

// Tells scripts the state of audio through an async event; the text follows
// Audio_EngineIsAvailable, which answers with a constant.
bool Audio_EngineIsAvailable()
{
    return false;
}

void Audio_PostSystemStatus()
{
    int32_t map = AsyncMap_Create(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                  Audio_EngineIsAvailable() ? "available" : "unavailable");
    // A negative index means no map was made, so nothing is posted.
    if (map >= 0) AsyncEvent_Post(map, ASYNC_EVENT_SYSTEM);
}
