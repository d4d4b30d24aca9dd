// The host's audio output: the backend behind the audio library's hardware
// device, chosen once at start-up from a small table. Without a backend that
// opens, the library falls back to its null device (which paces itself on the
// host clock, so `--clock fake:` keeps it deterministic).
#pragma once

// Installs the first backend of the table whose name matches (any, for null)
// into the audio library; the name of the one installed, or null when none is
// (the library then says so and uses its null device).
const char* HostAudioOutput_Install(const char* name = nullptr);

// Writes every block the null device mixes to path (`--dump-audio FILE`) as a
// WAVE file: the samples as the device mixed them (16-bit PCM, or 32-bit float
// for a float device), at its rate and channel count, one block after another.
// The header's sizes are brought up to date after every block, so the file is a
// whole WAVE file whenever a tool opens it. Blocks of another shape than the
// first (a device opened again in another format) are left out. Null or empty:
// no dump (and a dump open before is closed). False when the file cannot be made.
bool HostAudioOutput_DumpBlocks(const char* path);
