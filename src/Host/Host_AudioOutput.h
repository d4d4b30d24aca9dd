// The host's audio output: the backend behind the audio library's hardware
// device, chosen once at start-up from a small table. Without a backend that
// opens, the library falls back to its null device (which paces itself on the
// host clock, so `--clock fake:` keeps it deterministic).
#pragma once

// Installs the first backend of the table whose name matches (any, for null)
// into the audio library; the name of the one installed, or null when none is
// (the library then says so and uses its null device).
const char* HostAudioOutput_Install(const char* name = nullptr);
