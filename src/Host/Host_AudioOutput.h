// The host's audio output: the backend behind the audio library's hardware
// device, chosen once at start-up from a small table. Without a backend that
// opens, the library falls back to its null device (which paces itself on the
// host clock, so `--clock fake:` keeps it deterministic).
#pragma once

// Installs the first backend of the table whose name matches (any, for null)
// into the audio library; the name of the one installed, or null when none is
// (the library then says so and uses its null device).
const char* HostAudioOutput_Install(const char* name = nullptr);

// Writes every block the null device mixes to path (`--dump-audio FILE`), one
// record a block: i64 the host clock's microseconds when it was mixed, u32 its
// frames, u32 the rate, i32 the channels, i32 the bytes a sample, then the
// samples. Null or empty: no dump (and a dump open before is closed). False when
// the file cannot be made.
bool HostAudioOutput_DumpBlocks(const char* path);
