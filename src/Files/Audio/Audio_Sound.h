// The runner's side of sound assets: the archive's audio chunks read into the
// library, the play request and the guarded wrappers over sounds, voices and
// the listener.
#pragma once
#include "VXAL/src/VXAL.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The chunk readers. body/bodySize: the chunk's payload; image/imageSize: the
// whole archive image that record offsets count from (and that must outlive the
// sounds). False with -noaudio (nothing read) and for a damaged chunk, which
// also sets *malformed and leaves its message in Audio_LoadError.
bool Audio_LoadSounds(const uint8_t* body, uint32_t bodySize, const uint8_t* image, size_t imageSize,
                      bool* malformed);
bool Audio_LoadGroups(const uint8_t* body, uint32_t bodySize, const uint8_t* image, size_t imageSize,
                      bool* malformed);
bool Audio_LoadAudioData(const uint8_t* body, uint32_t bodySize, const uint8_t* image, size_t imageSize,
                         int32_t group, bool* malformed);
const char* Audio_LoadError();
// The sound tables go before the archive image they point into.
void Audio_FreeSounds();

class CScriptObject;
// A play request from a script struct's members ("sound", "priority", "loop",
// "gain", "offset", "pitch", "emitter" or else "position", "listener_mask"
// last); absent or unset members keep the defaults.
SoundPlayParams SoundPlayParams_FromStruct(CScriptObject* script);

// The voice id, -1 when the sound does not play.
int32_t Audio_SoundPlay(const SoundPlayParams& params);
// Pops the library's ends of playback into kind-80 events (once per frame).
void Audio_GenerateEndOfPlaybackEvents();

int32_t Audio_Find(const char* name);
void Audio_SoundList(std::vector<int32_t>& out);
bool Audio_SoundExists(int32_t handle);
const char* Audio_SoundGetName(int32_t handle);
int32_t Audio_SoundGetType(int32_t handle);
float Audio_SoundGetDuration(int32_t handle);
int32_t Audio_SoundGetGroupId(int32_t handle);
int32_t Audio_SoundGetIdFromVoice(int32_t voice);
float Audio_SoundGetGain(int32_t handle);
float Audio_SoundGetPitch(int32_t handle);
void Audio_SoundSetGain(int32_t handle, uint32_t timeMs, float gain);
void Audio_SoundSetPitch(int32_t handle, float pitch);
float Audio_SoundGetPlaybackPosition(int32_t handle);
void Audio_SoundSetPlaybackPosition(int32_t handle, float seconds);
int32_t Audio_SoundGetListenerMask(int32_t handle);
void Audio_SoundSetListenerMask(int32_t handle, int32_t mask);
bool Audio_LoopGetState(int32_t handle);
void Audio_LoopSetState(int32_t handle, bool loop);
double Audio_LoopGetStart(int32_t handle);
double Audio_LoopGetEnd(int32_t handle);
void Audio_LoopSetStart(int32_t handle, double seconds);
void Audio_LoopSetEnd(int32_t handle, double seconds);
void Audio_SoundStop(int32_t handle);
void Audio_SoundPause(int32_t handle);
void Audio_SoundResume(int32_t handle);
bool Audio_SoundIsPlaying(int32_t handle);
bool Audio_SoundIsPaused(int32_t handle);
void Audio_SoundStopAll();
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();
int32_t Audio_ListenerGetGlobalMask();
void Audio_ListenerSetGlobalMask(int32_t mask);
void Audio_EngineSetNumVoices(int32_t count);
void Audio_EngineSetFalloffModel(int32_t model);
double Audio_LinToDb(double linear);
double Audio_DbToLin(double db);

float Audio_ListenerGetGain(int32_t listener);
void Audio_ListenerSetGain(int32_t listener, float gain);
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t listener, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ);
int32_t Audio_ListenerGetCount();
// New ds_maps: "x" "y" "z" "vx" "vy" "vz" "lookat_*" "up_*" / "name" "mask"
// "index"; -1 when it fails.
int32_t Audio_ListenerGetData(int32_t listener);
int32_t Audio_ListenerGetInfo(int32_t listener);
void Audio_EngineSetDebugMode(bool on);
// All zero when it fails.
AudioDebugSignal Audio_EngineAcquireDebugSignal();
void Audio_EngineReleaseDebugSignal(const AudioDebugSignal& signal);
// count rows the caller frees with delete[]; null with count 0 when there are none.
AudioDebugSourceInfo* Audio_EngineGetDebugInfo(int32_t* count);

int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t emitter);
bool Audio_EmitterExists(int32_t emitter);
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z);
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z);
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z);
void Audio_EmitterSetVelocity(int32_t emitter, float x, float y, float z);
void Audio_EmitterSetFalloff(int32_t emitter, float reference, float maximum, float factor);
float Audio_EmitterGetGain(int32_t emitter);
void Audio_EmitterSetGain(int32_t emitter, int32_t timeMs, float gain);
float Audio_EmitterGetPitch(int32_t emitter);
void Audio_EmitterSetPitch(int32_t emitter, float pitch);
int32_t Audio_EmitterGetListenerMask(int32_t emitter);
void Audio_EmitterSetListenerMask(int32_t emitter, int32_t mask);
// The live count; the highest live index and the table size through the outputs.
int32_t Audio_EngineGetNumEmitters(int32_t* highestIndex, int32_t* tableSize);
