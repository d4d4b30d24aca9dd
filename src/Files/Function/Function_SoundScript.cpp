// The builtins of script audio (see the header): argument conversion around
// one guarded wrapper each.
#include "Files/Function/Function_SoundScript.h"

#include "Files/Audio/Audio_ScriptSound.h"
#include "Files/Code/Code_Main.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Function/Function_Args.h"

namespace
{
// Adapts script calls to the audio layer: each builtin reads its arguments by position, makes one
// call on the Audio functions and stores what comes back in the result. Nothing is kept here
// between calls, so queues, sync groups and recorders are known only by the ids that scripts pass
// back in. Newly made buffer sounds and recorder info maps go out as typed references, while
// queues, groups and recorders are plain 32-bit integers. Group commands without an answer leave
// the result untouched.
constexpr uint32_t kSoundRef = 0x1000002;
constexpr uint32_t kDsMapRef = 0x2000002;

// The kind is written last because RValue_SetReal marks the value as a real. Zeroing all 64 bits
// first keeps stale data out of the half that the 32-bit write does not cover.
void SetInt32(RValue& r, int32_t v)
{
    RValue_SetReal(r, 0.0);
    r.v64 = 0;
    r.v32 = v;
    r.kind = RVK_Int32;
}
} // namespace

void F_AudioCreateBufferSound(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t id = Audio_BufferSoundCreate(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2),
                                               ArgI(args, argc, 3), ArgI(args, argc, 4), ArgI(args, argc, 5));
    // The id is wrapped as a sound reference whatever its value, so a failure id reaches the
    // script in the same form.
    RValue_SetRef(result, kSoundRef, id);
}

void F_AudioFreeBufferSound(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, Audio_BufferSoundFree(ArgI(args, argc, 0)));
}

void F_AudioCreatePlayQueue(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Scripts' queues always report their finished blocks.
    SetInt32(result, Audio_QueueCreate(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2), true));
}

void F_AudioFreePlayQueue(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, Audio_QueueFree(ArgI(args, argc, 0)));
}

void F_AudioQueueSound(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetInt32(result, Audio_QueueBuffer(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2),
                                       ArgI(args, argc, 3)));
}

void F_AudioCreateSyncGroup(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The flag is a test for above zero: 1 or 5 gives true, 0 and -1 both give false.
    SetInt32(result, Audio_SyncGroupCreate(ArgI(args, argc, 0) > 0));
}

// The result parameter is unnamed because the call reports nothing to the script.
void F_AudioDestroySyncGroup(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Audio_SyncGroupFree(ArgI(args, argc, 0));
}

// With fewer than two arguments the sound is -1, and the group call is still made with it, so that
// function decides the outcome.
void F_AudioPlayInSyncGroup(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The sound's kind is tested only, as for audio_play_sound.
    const int32_t sound = argc > 1 ? Arg_GetRefValidated(args, 1, kSoundRef, Audio_SoundExists, true, false) : -1;
    SetInt32(result, Audio_SyncGroupAddSound(ArgI(args, argc, 0), sound));
}

// Stamps out the four group commands, which differ only in the function called. The macro is
// undefined right after its last use.
#define SYNC_BUILTIN(NAME, CALL)                                                                               \
    void NAME(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                             \
    {                                                                                                          \
        CALL(ArgI(args, argc, 0));                                                                             \
    }
SYNC_BUILTIN(F_AudioStartSyncGroup, Audio_SyncGroupPlay)
SYNC_BUILTIN(F_AudioStopSyncGroup, Audio_SyncGroupStop)
SYNC_BUILTIN(F_AudioPauseSyncGroup, Audio_SyncGroupPause)
SYNC_BUILTIN(F_AudioResumeSyncGroup, Audio_SyncGroupResume)
#undef SYNC_BUILTIN

void F_AudioSyncGroupGetTrackPos(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The position is stored as a real, unlike the integer ids elsewhere.
    RValue_SetReal(result, Audio_SyncGroupGetPlaybackPosition(ArgI(args, argc, 0)));
}

void F_AudioSyncGroupIsPlaying(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, Audio_SyncGroupIsPlaying(ArgI(args, argc, 0)));
}

void F_AudioSyncGroupIsPaused(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, Audio_SyncGroupIsPaused(ArgI(args, argc, 0)));
}

void F_AudioStartRecording(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetInt32(result, Audio_InputStart(ArgI(args, argc, 0)));
}

void F_AudioStopRecording(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetInt32(result, Audio_InputStop(ArgI(args, argc, 0)));
}

void F_AudioGetRecorderCount(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetInt32(result, Audio_InputGetCount());
}

void F_AudioGetRecorderInfo(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The info comes back as a ds_map id, so it carries the map type and not the sound type.
    RValue_SetRef(result, kDsMapRef, Audio_InputGetInfo(ArgI(args, argc, 0)));
}
