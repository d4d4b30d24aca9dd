// The audio builtins (see the header). Each converts its arguments, calls one
// guarded Audio_ wrapper and converts the answer; what is audible happens in the
// audio interface.
//
// Index of this file
//   [SECTION] helpers
//   [SECTION] playback
//   [SECTION] voices and sounds
//   [SECTION] emitters
//   [SECTION] listeners
//   [SECTION] audio groups
//   [SECTION] engine and system, deprecated music
//   [SECTION] buses and effects
//   [SECTION] sync groups, queues, buffer sounds, recording, streams
//   [SECTION] registration
#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_Sound.h"

#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_EffectStruct.h"
#include "Files/Audio/Audio_Group.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Audio/Audio_Stream.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_SoundScript.h"
#include "Platform/Console.h"
#include "VXAL/src/Audio_Asset.h"

#include <algorithm>
#include <cfloat>
#include <vector>


namespace
{
// =============================================================================
// [SECTION] helpers
// =============================================================================

constexpr uint32_t kSoundRef = 0x1000002;
constexpr uint32_t kDsMapRef = 0x2000002;

// Gives every builtin the same signature. The self and other parameters stay unnamed, so bodies
// can use just result, argc and args; a template header may stand in front, as the axis getters
// do.
#define AUDIO_BUILTIN(name) void name(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

void SetReal(RValue& r, double d)
{
    RValue_SetReal(r, d);
}
void SetBool(RValue& r, bool b)
{
    RValue_SetBool(r, b);
}
// Stores a 32-bit integer value instead of a real. The value is first made a plain number through
// the regular setter, then the 64-bit payload is cleared so that no stale half remains beside v32,
// and the kind is changed last.
void SetInt32(RValue& r, int32_t v)
{
    RValue_SetReal(r, 0.0);
    r.v64 = 0;
    r.v32 = v;
    r.kind = RVK_Int32;
}
// A null text becomes an empty string, so the name getters can pass on a wrapper's answer
// unchecked.
void SetString(RValue& r, const char* text)
{
    RValue_SetString(&r, text ? text : "");
}
// A null object gives undefined, which is how a missing bus or effect reaches the script. The
// value is built aside and handed over by RValue_Copy, not written into the result field by field.
void SetStruct(RValue& r, CScriptObject* obj)
{
    RValue v = RValue_Undefined();
    if (obj)
    {
        v.kind = RVK_Struct;
        v.pObj = obj;
    }
    RValue_Copy(&r, &v);
}
void SetUndefined(RValue& r)
{
    RValue v = RValue_Undefined();
    RValue_Copy(&r, &v);
}

// Treats an explicit undefined like a missing argument, so a script can skip one optional value
// and still give a later one.
bool Given(int32_t argc, const RValue* args, int32_t i)
{
    return i < argc && RValue_Kind(args[i]) != RVK_Undefined;
}

// A sound argument of the play builtins: a number or a sound handle, its kind
// tested only (a sound that no longer exists is the wrapper's to refuse).
int32_t SoundArg(const RValue* args, int32_t i)
{
    return Arg_GetRefValidated(args, i, kSoundRef, Audio_SoundExists, true, false);
}

// An argument that must hold an AudioBus struct: null (after the message) for
// any other value, never read as a bus.
AudioBus* BusArg(const RValue* args, int32_t argc, int32_t i, const char* builtin)
{
    // The order matters: the count before the value, the struct kind before pObj, and the object
    // kind before the cast.
    if (i < argc && RValue_Kind(args[i]) == RVK_Struct && args[i].pObj &&
        args[i].pObj->m_objectKind == OBJK_AudioBus)
        return static_cast<AudioBus*>(args[i].pObj);
    // The message counts arguments from 1, so index 1 is reported as argument 2.
    VM_Error("%s :: argument %d must be an AudioBus struct", builtin, i + 1);
    return nullptr;
}

// =============================================================================
// [SECTION] playback
// =============================================================================

// The optional gain, offset, pitch and listener mask from argument base on,
// read by the count: all four with base + 4 arguments, fewer with fewer, none
// with more.
void ReadOptional(SoundPlayParams& p, int32_t argc, const RValue* args, int32_t base)
{
    // With base 3, argument counts 4 to 7 are honoured, but an eighth argument makes all four
    // optional values be ignored. Fields not set here keep what the caller or the SoundPlayParams
    // defaults put there.
    if (argc > base + 4) return;
    if (argc == base + 4 && Given(argc, args, base + 3)) p.listenerMask = (int32_t)VXGU32(args, base + 3);
    // Clamped to the smallest positive normal double, so a pitch of 0 or below still leaves a
    // value above zero.
    if (argc >= base + 3 && Given(argc, args, base + 2)) p.pitch = std::max(VXGR(args, base + 2), DBL_MIN);
    if (argc >= base + 2 && Given(argc, args, base + 1))
    {
        const double o = VXGR(args, base + 1);
        // Exactly -1 passes through as a value with a meaning of its own; other negative offsets
        // become 0, so -0.5 starts at 0.
        p.offset = o == -1.0 ? -1.0 : std::max(o, 0.0);
    }
    // A negative gain is raised to 0; there is no upper limit here.
    if (argc >= base + 1 && Given(argc, args, base)) p.gain = std::max(VXGR(args, base), 0.0);
}

AUDIO_BUILTIN(F_AudioPlaySound)
{
    // The builtin is registered with a variable count, so this test is what guards the three
    // direct reads below.
    if (argc < 3)
    {
        VM_Error("audio_play_sound requires at least 3 arguments");
        return;
    }
    SoundPlayParams p;
    p.spatialMode = 0;
    p.sound = SoundArg(args, 0);
    // Priority comes before loop here, while audio_play_sound_on and audio_play_sound_at take loop
    // first; the argument indices cannot be copied from one to another.
    p.priority = VXGR(args, 1);
    p.loop = VXGB(args, 2);
    ReadOptional(p, argc, args, 3);
    SetReal(result, Audio_SoundPlay(p));
}

AUDIO_BUILTIN(F_AudioPlaySoundOn)
{
    if (argc < 4)
    {
        VM_Error("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    SoundPlayParams p;
    // Mode 2 goes with an emitter, 1 with a fixed position and 0 with neither; each mode fills in
    // its own fields of the parameters.
    p.spatialMode = 2;
    p.emitter = VXGI32(args, 0);
    p.sound = SoundArg(args, 1);
    p.loop = VXGB(args, 2);
    p.priority = VXGR(args, 3);
    // The emitter's mask serves as the default and must be set before ReadOptional, so that a mask
    // given by the script replaces it. The emitter is checked first, because its mask is asked for
    // here, ahead of the play call.
    if (Audio_EmitterExists(p.emitter)) p.listenerMask = Audio_EmitterGetListenerMask(p.emitter);
    ReadOptional(p, argc, args, 4);
    SetReal(result, Audio_SoundPlay(p));
}

AUDIO_BUILTIN(F_AudioPlaySoundAt)
{
    // Sound, three coordinates, three falloff values, loop and priority are required, which puts
    // the optional values at index 9.
    if (argc < 9)
    {
        VM_Error("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    SoundPlayParams p;
    p.spatialMode = 1;
    p.sound = SoundArg(args, 0);
    // Position and falloff are narrowed to float, the type of these fields, while priority, gain,
    // offset and pitch stay double.
    p.x = (float)VXGR(args, 1);
    p.y = (float)VXGR(args, 2);
    p.z = (float)VXGR(args, 3);
    p.falloffRef = (float)VXGR(args, 4);
    p.falloffMax = (float)VXGR(args, 5);
    p.falloffFactor = (float)VXGR(args, 6);
    p.loop = VXGB(args, 7);
    p.priority = VXGR(args, 8);
    ReadOptional(p, argc, args, 9);
    SetReal(result, Audio_SoundPlay(p));
}

AUDIO_BUILTIN(F_AudioPlaySoundExt)
{
    // The kind and the pointer are checked here because the struct is handed on for its members to
    // be read. All settings come from the struct, so ReadOptional takes no part.
    if (argc < 1 || RValue_Kind(args[0]) != RVK_Struct || !args[0].pObj)
    {
        VM_Error("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    SetReal(result, Audio_SoundPlay(SoundPlayParams_FromStruct(args[0].pObj)));
}

// =============================================================================
// [SECTION] voices and sounds
// =============================================================================

#define ID_DO(NAME, CALL)                                                                                    \
    AUDIO_BUILTIN(NAME)                                                                                      \
    {                                                                                                        \
        (void)result;                                                                                        \
        CALL(ArgI(args, argc, 0));                                                                           \
    }
// Each of these lines expands to a whole builtin that passes its first argument as an integer to
// one wrapper and sets no answer. The pattern fits just wrappers with a single integer parameter,
// hence the #undef after the last one.
ID_DO(F_AudioStopSound, Audio_SoundStop)
ID_DO(F_AudioPauseSound, Audio_SoundPause)
ID_DO(F_AudioResumeSound, Audio_SoundResume)
ID_DO(F_AudioEmitterFree, Audio_EmitterFree)
ID_DO(F_AudioChannelNum, Audio_EngineSetNumVoices)
ID_DO(F_AudioFalloffSetModel, Audio_EngineSetFalloffModel)
#undef ID_DO

AUDIO_BUILTIN(F_AudioPauseAll)
{
    Audio_SoundPauseAll();
}
AUDIO_BUILTIN(F_AudioResumeAll)
{
    Audio_SoundResumeAll();
}
AUDIO_BUILTIN(F_AudioStopAll)
{
    Audio_SoundStopAll();
}

// Reads its argument as a sound handle or number; without an argument it asks about index -1.
// audio_sound_is_playable below asks the same wrapper but reads a plain integer.
AUDIO_BUILTIN(F_AudioExists)
{
    const int32_t sound = argc > 0 ? Arg_GetRefIndex(args, 0, kSoundRef, true) : -1;
    SetReal(result, Audio_SoundExists(sound) ? 1.0 : 0.0);
}
AUDIO_BUILTIN(F_AudioSoundIsPlayable)
{
    SetReal(result, Audio_SoundExists(ArgI(args, argc, 0)) ? 1.0 : 0.0);
}
AUDIO_BUILTIN(F_AudioIsPlaying)
{
    SetReal(result, Audio_SoundIsPlaying(ArgI(args, argc, 0)) ? 1.0 : 0.0);
}
AUDIO_BUILTIN(F_AudioIsPaused)
{
    SetReal(result, Audio_SoundIsPaused(ArgI(args, argc, 0)) ? 1.0 : 0.0);
}
AUDIO_BUILTIN(F_AudioGetType)
{
    SetReal(result, Audio_SoundGetType(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioGetName)
{
    // A wrapper answer of null reaches the script as an empty string, by way of SetString.
    SetString(result, Audio_SoundGetName(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundGain)
{
    // The table registers two arguments, yet a third is honoured when present; missing or
    // undefined means 0. The wrapper takes the time before the gain, the reverse of the script's
    // order.
    const uint32_t time = Given(argc, args, 2) ? (uint32_t)VXGI32(args, 2) : 0u;
    Audio_SoundSetGain(ArgI(args, argc, 0), time, ArgF(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioSoundPitch)
{
    Audio_SoundSetPitch(ArgI(args, argc, 0), ArgF(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioSoundLength)
{
    SetReal(result, Audio_SoundGetDuration(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundGetGain)
{
    SetReal(result, Audio_SoundGetGain(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundGetPitch)
{
    SetReal(result, Audio_SoundGetPitch(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundSetTrackPosition)
{
    // The position is read as a float, whereas the loop points below are read as doubles.
    Audio_SoundSetPlaybackPosition(ArgI(args, argc, 0), ArgF(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioSoundGetTrackPosition)
{
    SetReal(result, Audio_SoundGetPlaybackPosition(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundLoop)
{
    Audio_LoopSetState(ArgI(args, argc, 0), ArgB(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioSoundGetLoop)
{
    SetBool(result, Audio_LoopGetState(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundLoopStart)
{
    Audio_LoopSetStart(ArgI(args, argc, 0), ArgR(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioSoundGetLoopStart)
{
    SetReal(result, Audio_LoopGetStart(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundLoopEnd)
{
    Audio_LoopSetEnd(ArgI(args, argc, 0), ArgR(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioSoundGetLoopEnd)
{
    SetReal(result, Audio_LoopGetEnd(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundGetAudioGroup)
{
    SetInt32(result, Audio_SoundGetGroupId(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundGetAsset)
{
    // An answer of -1 means there is no asset and turns into undefined, so a script does not
    // receive a handle of index -1 here.
    const int32_t asset = Audio_SoundGetIdFromVoice(ArgI(args, argc, 0));
    if (asset == -1)
        SetUndefined(result);
    else
        RValue_SetRef(result, kSoundRef, asset);
}
AUDIO_BUILTIN(F_AudioSoundGetListenerMask)
{
    SetInt32(result, Audio_SoundGetListenerMask(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSoundSetListenerMask)
{
    // The mask is read unsigned and then cast, so that bit 31 survives: 4294967295 arrives as -1,
    // with all 32 bits set. A missing mask counts as 0.
    Audio_SoundSetListenerMask(ArgI(args, argc, 0), argc > 1 ? (int32_t)VXGU32(args, 1) : 0);
}

// =============================================================================
// [SECTION] emitters
// =============================================================================

AUDIO_BUILTIN(F_AudioEmitterCreate)
{
    // The emitter is a plain 32-bit number, not a typed handle, and the other emitter builtins
    // read it back with ArgI.
    SetInt32(result, Audio_EmitterCreate());
}
AUDIO_BUILTIN(F_AudioEmitterExists)
{
    SetBool(result, Audio_EmitterExists(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioEmitterPosition)
{
    Audio_EmitterSetPosition(ArgI(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2),
                             (float)ArgR(args, argc, 3));
}
AUDIO_BUILTIN(F_AudioEmitterVelocity)
{
    Audio_EmitterSetVelocity(ArgI(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2),
                             (float)ArgR(args, argc, 3));
}
AUDIO_BUILTIN(F_AudioEmitterGain)
{
    // Same optional third argument as in audio_sound_gain, but the time stays signed here; again
    // the wrapper wants it ahead of the gain.
    const int32_t time = Given(argc, args, 2) ? VXGI32(args, 2) : 0;
    Audio_EmitterSetGain(ArgI(args, argc, 0), time, (float)ArgR(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioEmitterPitch)
{
    Audio_EmitterSetPitch(ArgI(args, argc, 0), (float)ArgR(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioEmitterFalloff)
{
    Audio_EmitterSetFalloff(ArgI(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2),
                            (float)ArgR(args, argc, 3));
}
AUDIO_BUILTIN(F_AudioEmitterGetGain)
{
    SetReal(result, Audio_EmitterGetGain(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioEmitterGetPitch)
{
    SetReal(result, Audio_EmitterGetPitch(ArgI(args, argc, 0)));
}
// One body for the six component getters: Axis picks x, y or z and Velocity picks the source, both
// fixed in the registration table. Axis must stay within 0 to 2, since it indexes v.
template <int Axis, bool Velocity> AUDIO_BUILTIN(F_AudioEmitterGetAxis)
{
    // Starts at zero so that the chosen component is defined even if the wrapper writes nothing.
    float v[3] = {0, 0, 0};
    if (Velocity)
        Audio_EmitterGetVelocity(ArgI(args, argc, 0), &v[0], &v[1], &v[2]);
    else
        Audio_EmitterGetPosition(ArgI(args, argc, 0), &v[0], &v[1], &v[2]);
    SetReal(result, v[Axis]);
}
AUDIO_BUILTIN(F_AudioEmitterGetListenerMask)
{
    SetInt32(result, Audio_EmitterGetListenerMask(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioEmitterSetListenerMask)
{
    // Unsigned read and cast for the same reason as in the sound's mask setter: the top bit has to
    // come through.
    Audio_EmitterSetListenerMask(ArgI(args, argc, 0), argc > 1 ? (int32_t)VXGU32(args, 1) : 0);
}

// =============================================================================
// [SECTION] listeners
// =============================================================================

AUDIO_BUILTIN(F_AudioListenerPosition)
{
    // The short forms without a listener argument act on listener 0; the audio_listener_set_ forms
    // take the listener first, which moves their other arguments up by one.
    Audio_ListenerSetPosition(0, (float)ArgR(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2));
}
AUDIO_BUILTIN(F_AudioListenerVelocity)
{
    Audio_ListenerSetVelocity(0, (float)ArgR(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2));
}
AUDIO_BUILTIN(F_AudioListenerOrientation)
{
    float f[6];
    for (int32_t i = 0; i < 6; ++i)
        f[i] = (float)ArgR(args, argc, i);
    Audio_ListenerSetOrientation(0, f[0], f[1], f[2], f[3], f[4], f[5]);
}
AUDIO_BUILTIN(F_AudioListenerSetPosition)
{
    Audio_ListenerSetPosition(ArgI(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2),
                              (float)ArgR(args, argc, 3));
}
AUDIO_BUILTIN(F_AudioListenerSetVelocity)
{
    Audio_ListenerSetVelocity(ArgI(args, argc, 0), (float)ArgR(args, argc, 1), (float)ArgR(args, argc, 2),
                              (float)ArgR(args, argc, 3));
}
AUDIO_BUILTIN(F_AudioListenerSetOrientation)
{
    float f[6];
    // Argument 0 is the listener, so the six components are read from index 1 to 6.
    for (int32_t i = 0; i < 6; ++i)
        f[i] = (float)ArgR(args, argc, i + 1);
    Audio_ListenerSetOrientation(ArgI(args, argc, 0), f[0], f[1], f[2], f[3], f[4], f[5]);
}
AUDIO_BUILTIN(F_AudioListenerGetData)
{
    SetInt32(result, Audio_ListenerGetData(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioMasterGain)
{
    // Changes listener 0 alone; audio_set_master_gain is the form that names a listener.
    Audio_ListenerSetGain(0, (float)ArgR(args, argc, 0));
}
AUDIO_BUILTIN(F_AudioGetMasterGain)
{
    SetReal(result, Audio_ListenerGetGain(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioSetMasterGain)
{
    Audio_ListenerSetGain(ArgI(args, argc, 0), (float)ArgR(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioGetListenerMask)
{
    SetInt32(result, Audio_ListenerGetGlobalMask());
}
AUDIO_BUILTIN(F_AudioSetListenerMask)
{
    // Sets the global mask, apart from the masks of single sounds and emitters; without an
    // argument it becomes 0.
    Audio_ListenerSetGlobalMask(argc > 0 ? (int32_t)VXGU32(args, 0) : 0);
}
// Registered with no arguments, yet it reads the listener when one is given.
AUDIO_BUILTIN(F_AudioGetListenerInfo)
{
    SetReal(result, Audio_ListenerGetInfo(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioGetListenerCount)
{
    SetReal(result, Audio_ListenerGetCount());
}

// =============================================================================
// [SECTION] audio groups
// =============================================================================

// Groups load their files on a thread of their own: audio_group_load answers at
// once and the load ends with its asynchronous event. With audio off every group
// answers as not loaded, quietly.
AUDIO_BUILTIN(F_AudioGroupLoad)
{
    // The engine test comes first and stops the evaluation, so with audio off the group code is
    // not entered and the answer is false.
    SetBool(result, Audio_EngineIsAvailable() && Audio_GroupLoad(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioGroupUnload)
{
    SetBool(result, Audio_EngineIsAvailable() && Audio_GroupUnload(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioGroupIsLoaded)
{
    SetBool(result, Audio_EngineIsAvailable() && Audio_GroupIsLoaded(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioGroupLoadProgress)
{
    SetReal(result, Audio_EngineIsAvailable() ? Audio_GroupGetLoadProgress(ArgI(args, argc, 0)) : 0.0);
}
AUDIO_BUILTIN(F_AudioGroupName)
{
    // With audio off the name is the literal text "<undefined>", a string and not the undefined
    // value.
    SetString(result, Audio_EngineIsAvailable() ? Audio_GroupGetName(ArgI(args, argc, 0)) : "<undefined>");
}
AUDIO_BUILTIN(F_AudioGroupStopAll)
{
    // Every voice of a sound in the group stops: the sounds know their group.
    const int32_t group = ArgI(args, argc, 0);
    std::vector<int32_t> sounds;
    // The ids are gathered into a local list first, so stopping sounds in the loop cannot disturb
    // the walk.
    Audio_SoundList(sounds);
    for (int32_t s : sounds)
        if (Audio_SoundGetGroupId(s) == group) Audio_SoundStop(s);
}
AUDIO_BUILTIN(F_AudioGroupSetGain)
{
    // With audio off the call does nothing, so a gain set in that state is not kept for later.
    if (!Audio_EngineIsAvailable()) return;
    const int32_t time = Given(argc, args, 2) ? VXGI32(args, 2) : 0;
    Audio_GroupSetGain(ArgI(args, argc, 0), time, ArgF(args, argc, 1));
}
AUDIO_BUILTIN(F_AudioGroupGetGain)
{
    SetReal(result, Audio_EngineIsAvailable() ? Audio_GroupGetGain(ArgI(args, argc, 0)) : 0.0);
}
AUDIO_BUILTIN(F_AudioGroupGetAssets)
{
    const int32_t group = ArgI(args, argc, 0);
    std::vector<int32_t> sounds;
    Audio_SoundList(sounds);
    // The array becomes the result before it is filled, so a group without sounds gives an empty
    // array.
    RefArray* a = Array_NewResult(result);
    if (!a) return;
    // Counts matches separately from the walk, so the array has no gaps: of sounds 4, 7 and 9 with
    // 7 in another group, the result is 4 and 9.
    int32_t n = 0;
    for (int32_t s : sounds)
        if (Audio_SoundGetGroupId(s) == group)
        {
            RValue v = RValue_Undefined();
            // The elements are 32-bit integers, not sound handles as audio_sound_get_asset gives.
            SetInt32(v, s);
            Array_Put(a, n++, &v);
        }
}

// =============================================================================
// [SECTION] engine and system, deprecated music
// =============================================================================

AUDIO_BUILTIN(F_AudioSystem)
{
    SetInt32(result, Audio_GetSystem());
}
AUDIO_BUILTIN(F_AudioSystemIsAvailable)
{
    SetBool(result, Audio_EngineIsAvailable());
}
AUDIO_BUILTIN(F_AudioSystemIsInitialised)
{
    // A fixed answer that does not ask the engine; audio_system_is_available is the one that
    // reflects its state.
    SetBool(result, true);
}

// One body for the retired builtins, which print their name and touch nothing else. A string
// literal cannot be a template argument, so the parameter is the address of a named pointer and
// the text is read through it.
template <const char* const* Name> AUDIO_BUILTIN(F_AudioDeprecated)
{
    g_ConsoleOutput.Output("%s :: deprecated function\n", *Name);
}
// These pointers exist to have an address: the registration table passes &kPlayMusic and its
// neighbours as template arguments, so they must remain objects with static storage.
const char* const kPlayMusic = "audio_play_music";
const char* const kStopMusic = "audio_stop_music";
const char* const kPauseMusic = "audio_pause_music";
const char* const kResumeMusic = "audio_resume_music";
const char* const kMusicGain = "audio_music_gain";
// Kept apart from the template because a query needs an answer: it prints the same notice and then
// gives false.
AUDIO_BUILTIN(F_AudioMusicIsPlaying)
{
    g_ConsoleOutput.Output("audio_music_is_playing :: deprecated function\n");
    SetBool(result, false);
}

// =============================================================================
// [SECTION] buses and effects
// =============================================================================

AUDIO_BUILTIN(F_AudioBusCreate)
{
    SetStruct(result, Audio_BusCreate());
}
AUDIO_BUILTIN(F_AudioEffectCreate)
{
    // Registered with a variable count, so the effect type has to be checked for here before
    // VXGI32 reads it.
    if (argc < 1)
    {
        VM_Error("audio_effect_create requires at least 1 argument");
        return;
    }
    // The second argument counts just when it is a struct; anything else is ignored without a
    // message, and the effect is created with no initial values from the script.
    CScriptObject* init = argc > 1 && RValue_Kind(args[1]) == RVK_Struct ? args[1].pObj : nullptr;
    SetStruct(result, Audio_EffectStructCreate(VXGI32(args, 0), init));
}
AUDIO_BUILTIN(F_AudioEmitterBus)
{
    const int32_t emitter = ArgI(args, argc, 0);
    // Without a real bus BusArg has already reported, and the emitter keeps the bus it had; the
    // result is undefined either way.
    if (AudioBus* bus = BusArg(args, argc, 1, "audio_emitter_bus")) Audio_EmitterSetBus(emitter, bus);
    SetUndefined(result);
}
AUDIO_BUILTIN(F_AudioEmitterGetBus)
{
    // An emitter for which the wrapper returns no bus gives undefined, through the null case of
    // SetStruct.
    SetStruct(result, Audio_EmitterGetBus(ArgI(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioBusGetEmitters)
{
    AudioBus* bus = BusArg(args, argc, 0, "audio_bus_get_emitters");
    // Leaves before an array is made, so after a bad argument the result is not set here.
    if (!bus) return;
    // Works on its own copy of the ids; they go out as real numbers in the same order.
    const std::vector<int32_t> ids = Audio_BusGetEmitterIds(bus);
    RefArray* a = Array_NewResult(result);
    if (!a) return;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        RValue v = RValue_Real(ids[i]);
        Array_Put(a, (int32_t)i, &v);
    }
}
AUDIO_BUILTIN(F_AudioBusClearEmitters)
{
    if (AudioBus* bus = BusArg(args, argc, 0, "audio_bus_clear_emitters")) Audio_BusClearEmitters(bus);
    SetUndefined(result);
}

// =============================================================================
// [SECTION] sync groups, queues, buffer sounds, recording, streams
// =============================================================================

// A streamed sound over a file of the save area or the bundle, decoded as it
// plays; a file that cannot play gives the handle of index -1.
AUDIO_BUILTIN(F_AudioCreateStream)
{
    // Anything but a string counts as no name, and the line below then answers without trying to
    // open a stream.
    const char* name = argc > 0 && RValue_Kind(args[0]) == RVK_String ? VXGS(args, 0) : nullptr;
    RValue_SetRef(result, kSoundRef, name && Audio_EngineIsAvailable() ? Audio_StreamCreate(name) : -1);
}
AUDIO_BUILTIN(F_AudioDestroyStream)
{
    // With audio off the answer is -1 and nothing is freed.
    SetReal(result, Audio_EngineIsAvailable() ? Audio_StreamFree(ArgI(args, argc, 0)) : -1.0);
}

AUDIO_BUILTIN(F_AudioSyncGroupDebug)
{
    // Kept so that scripts calling it still run: the argument is ignored and the answer is
    // undefined.
    SetUndefined(result);
}
AUDIO_BUILTIN(F_LinToDb)
{
    SetReal(result, Audio_LinToDb(ArgR(args, argc, 0)));
}
AUDIO_BUILTIN(F_DbToLin)
{
    SetReal(result, Audio_DbToLin(ArgR(args, argc, 0)));
}
AUDIO_BUILTIN(F_AudioDebug)
{
    const bool on = ArgB(args, argc, 0);
    Audio_EngineSetDebugMode(on);
    // Assigns the whole set of overlay flags instead of switching one bit: turning it on leaves
    // exactly the shown and audio flags, and turning it off clears every flag.
    g_DebugOverlay.enabled = on ? DEBUGOVERLAY_SHOWN | DEBUGOVERLAY_AUDIO : 0;
}
AUDIO_BUILTIN(F_AudioThrowOnError)
{
    Audio_SetThrowOnError(ArgB(args, argc, 0));
}
} // namespace

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitSoundFunctions()
{
    // A count of -1 marks a variable number of arguments, and such a builtin checks argc itself. A
    // fixed count does not mean that the body reads no further: audio_sound_gain,
    // audio_emitter_gain and audio_group_set_gain are listed with 2 but accept a time as a third.
    static const BuiltinEntry kEntries[] = {
        // playback
        {"audio_play_sound", F_AudioPlaySound, -1},
        {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
        {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
        {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
        // voices and sounds
        {"audio_stop_sound", F_AudioStopSound, 1},
        {"audio_pause_sound", F_AudioPauseSound, 1},
        {"audio_resume_sound", F_AudioResumeSound, 1},
        {"audio_pause_all", F_AudioPauseAll, 0},
        {"audio_resume_all", F_AudioResumeAll, 0},
        {"audio_stop_all", F_AudioStopAll, 0},
        {"audio_exists", F_AudioExists, 1},
        {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
        {"audio_is_playing", F_AudioIsPlaying, 1},
        {"audio_is_paused", F_AudioIsPaused, 1},
        {"audio_get_type", F_AudioGetType, 1},
        {"audio_get_name", F_AudioGetName, 1},
        {"audio_sound_gain", F_AudioSoundGain, 2},
        {"audio_sound_pitch", F_AudioSoundPitch, 2},
        {"audio_sound_length", F_AudioSoundLength, 1},
        {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
        {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
        {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
        {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
        {"audio_sound_loop", F_AudioSoundLoop, 2},
        {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
        {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
        {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
        {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
        {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
        {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
        {"audio_sound_get_asset", F_AudioSoundGetAsset, 1},
        {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
        {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
        // emitters
        {"audio_emitter_create", F_AudioEmitterCreate, 0},
        {"audio_emitter_free", F_AudioEmitterFree, 1},
        {"audio_emitter_exists", F_AudioEmitterExists, 1},
        {"audio_emitter_position", F_AudioEmitterPosition, 4},
        {"audio_emitter_velocity", F_AudioEmitterVelocity, 4},
        {"audio_emitter_gain", F_AudioEmitterGain, 2},
        {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
        {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
        {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
        {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
        {"audio_emitter_get_x", F_AudioEmitterGetAxis<0, false>, 1},
        {"audio_emitter_get_y", F_AudioEmitterGetAxis<1, false>, 1},
        {"audio_emitter_get_z", F_AudioEmitterGetAxis<2, false>, 1},
        {"audio_emitter_get_vx", F_AudioEmitterGetAxis<0, true>, 1},
        {"audio_emitter_get_vy", F_AudioEmitterGetAxis<1, true>, 1},
        {"audio_emitter_get_vz", F_AudioEmitterGetAxis<2, true>, 1},
        {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
        {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
        // listeners
        {"audio_listener_position", F_AudioListenerPosition, 3},
        {"audio_listener_velocity", F_AudioListenerVelocity, 3},
        {"audio_listener_orientation", F_AudioListenerOrientation, 6},
        {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
        {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
        {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
        {"audio_listener_get_data", F_AudioListenerGetData, 1},
        {"audio_master_gain", F_AudioMasterGain, 1},
        {"audio_get_master_gain", F_AudioGetMasterGain, 1},
        {"audio_set_master_gain", F_AudioSetMasterGain, 2},
        {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
        {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
        {"audio_get_listener_info", F_AudioGetListenerInfo, 0},
        {"audio_get_listener_count", F_AudioGetListenerCount, 0},
        // audio groups
        {"audio_group_load", F_AudioGroupLoad, 1},
        {"audio_group_unload", F_AudioGroupUnload, 1},
        {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
        {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
        {"audio_group_name", F_AudioGroupName, 1},
        {"audio_group_stop_all", F_AudioGroupStopAll, 1},
        {"audio_group_set_gain", F_AudioGroupSetGain, 2},
        {"audio_group_get_gain", F_AudioGroupGetGain, 1},
        {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
        // engine and system
        {"audio_system", F_AudioSystem, 0},
        {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
        {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
        {"audio_channel_num", F_AudioChannelNum, 1},
        {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
        // deprecated music
        {"audio_play_music", F_AudioDeprecated<&kPlayMusic>, 2},
        {"audio_stop_music", F_AudioDeprecated<&kStopMusic>, 0},
        {"audio_pause_music", F_AudioDeprecated<&kPauseMusic>, 0},
        {"audio_resume_music", F_AudioDeprecated<&kResumeMusic>, 0},
        {"audio_music_gain", F_AudioDeprecated<&kMusicGain>, 2},
        {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
        // buses and effects
        {"audio_bus_create", F_AudioBusCreate, 0},
        {"audio_effect_create", F_AudioEffectCreate, -1},
        {"audio_emitter_bus", F_AudioEmitterBus, 2},
        {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
        {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
        {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
        // sync groups
        {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
        {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
        {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
        {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
        {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
        {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
        {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
        {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
        {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
        {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
        {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
        // buffer sounds and queues
        {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
        {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
        {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
        {"audio_free_play_queue", F_AudioFreePlayQueue, 0},
        {"audio_queue_sound", F_AudioQueueSound, 4},
        // recording
        {"audio_start_recording", F_AudioStartRecording, 1},
        {"audio_stop_recording", F_AudioStopRecording, 1},
        {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
        {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
        // streams
        {"audio_create_stream", F_AudioCreateStream, 1},
        {"audio_destroy_stream", F_AudioDestroyStream, 1},
        // conversions and switches
        {"lin_to_db", F_LinToDb, 1},
        {"db_to_lin", F_DbToLin, 1},
        {"audio_debug", F_AudioDebug, 1},
        {"audio_throw_on_error", F_AudioThrowOnError, 1},
    };
    // Makes the names known to scripts; a builtin added above stays unreachable by name until it
    // has a row in the table.
    Function_AddTable(kEntries);
}
