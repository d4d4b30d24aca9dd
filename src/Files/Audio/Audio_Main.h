// The audio system's face to the rest of the runner. No audio engine is built:
// the engine never reports itself available, so the status event that
// start-up posts says "unavailable".
#pragma once

bool Audio_EngineIsAvailable();
// Posts the async system event {"event_type": "audio_system_status", "status":
// "available" | "unavailable"} (start-up, once the game has started).
void Audio_PostSystemStatus();
