// The runner's side of file streams: sounds that name an Ogg Vorbis or WAV file
// in the save area or the bundle and are decoded while they play. The wrappers
// follow the interface's guard (Audio_Interface.h).
#pragma once
#include <cstdint>

// The stream's id (300000 + its slot), or -1 when the name is found in neither
// the save area nor the bundle ("audio_create_stream: could not find file
// '%s'\n") or the library refuses the file.
int32_t Audio_StreamCreate(const char* name);
// 1 when the stream was freed (its voices stop at once), -1 otherwise.
int32_t Audio_StreamFree(int32_t id);
