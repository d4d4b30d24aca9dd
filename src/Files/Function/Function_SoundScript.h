// The builtins of script audio: buffer sounds, play queues, sync groups and
// recording, registered in the audio family's table (Function_Sound.cpp).
#pragma once
#include "Files/Code/Code_Function.h"

// Declares the script audio builtins through one macro, so that they share the exact signature the
// function table needs. The macro is undefined after the last line and does not reach files that
// include this header. Definitions may leave the result or argument names out, since parameter
// names are not part of a signature.
#define SOUND_SCRIPT_BUILTIN(name) void name(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
SOUND_SCRIPT_BUILTIN(F_AudioCreateBufferSound);
SOUND_SCRIPT_BUILTIN(F_AudioFreeBufferSound);
SOUND_SCRIPT_BUILTIN(F_AudioCreatePlayQueue);
SOUND_SCRIPT_BUILTIN(F_AudioFreePlayQueue);
SOUND_SCRIPT_BUILTIN(F_AudioQueueSound);
SOUND_SCRIPT_BUILTIN(F_AudioCreateSyncGroup);
SOUND_SCRIPT_BUILTIN(F_AudioDestroySyncGroup);
SOUND_SCRIPT_BUILTIN(F_AudioPlayInSyncGroup);
// These four are defined by a macro in the source file, so a search for their bodies by name finds
// only its uses.
SOUND_SCRIPT_BUILTIN(F_AudioStartSyncGroup);
SOUND_SCRIPT_BUILTIN(F_AudioStopSyncGroup);
SOUND_SCRIPT_BUILTIN(F_AudioPauseSyncGroup);
SOUND_SCRIPT_BUILTIN(F_AudioResumeSyncGroup);
SOUND_SCRIPT_BUILTIN(F_AudioSyncGroupGetTrackPos);
SOUND_SCRIPT_BUILTIN(F_AudioSyncGroupIsPlaying);
SOUND_SCRIPT_BUILTIN(F_AudioSyncGroupIsPaused);
SOUND_SCRIPT_BUILTIN(F_AudioStartRecording);
SOUND_SCRIPT_BUILTIN(F_AudioStopRecording);
SOUND_SCRIPT_BUILTIN(F_AudioGetRecorderCount);
SOUND_SCRIPT_BUILTIN(F_AudioGetRecorderInfo);
#undef SOUND_SCRIPT_BUILTIN
