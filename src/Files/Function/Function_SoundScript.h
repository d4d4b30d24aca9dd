// The builtins of script audio: buffer sounds, play queues, sync groups and
// recording, registered in the audio family's table (Function_Sound.cpp).
#pragma once
#include "Files/Code/Code_Function.h"

#define SOUND_SCRIPT_BUILTIN(name) void name(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
SOUND_SCRIPT_BUILTIN(F_AudioCreateBufferSound);
SOUND_SCRIPT_BUILTIN(F_AudioFreeBufferSound);
SOUND_SCRIPT_BUILTIN(F_AudioCreatePlayQueue);
SOUND_SCRIPT_BUILTIN(F_AudioFreePlayQueue);
SOUND_SCRIPT_BUILTIN(F_AudioQueueSound);
#undef SOUND_SCRIPT_BUILTIN
