// The runner's audio interface: the one module that talks to the audio library
// (VXAL). It installs the runner's services into the library as hook tables,
// starts and stops it, runs its per-frame step, turns what the library reports
// into async events, and wraps library calls in guarded functions.
//
// The guard every wrapper follows: with -noaudio (g_NoAudio) it returns its
// neutral result at once and silently; while the interface is not initialised
// (g_AudioState != 1) it prints "Warning: Prevented call into an uninitialised
// vxal from <its own name>" and returns the neutral result; otherwise it calls
// the library and passes the code to Audio_CheckResult.
//
// States: 0 never initialised, 1 initialised, 2 shut down. A relaunch in the
// same process (Runner_End, then Runner_Init) brings the state back to 0 with
// Audio_ResetForRestart, so the next start initialises the library afresh.
#pragma once
#include "VXAL/src/VXAL.h"

#include <cstdint>
#include <unordered_set>

extern int32_t g_AudioState;
extern bool g_NoAudio;
extern bool g_AudioThrowOnError;
// Sound and stream indices whose external file was found to exist.
extern std::unordered_set<int32_t> g_StreamedSoundSet;

// A setting of the audio library for its next start (the options file's audio
// keys; null: none).
void Audio_SetConfigString(const char* key, const char* value);
void Audio_Init();
void Audio_Quit();
// After Audio_Quit at the end of a run: the next start initialises again.
void Audio_ResetForRestart();
void Audio_Suspend();
void Audio_Unsuspend();
void Audio_DevicePause();
void Audio_DeviceResume();
void Audio_Tick();
void Audio_GenerateQueueEvents();
void Audio_SubTick();
bool Audio_EngineIsAvailable();
// Posts {"event_type": "audio_system_status", "status": "available" |
// "unavailable"} as a system event (once, when the game has started).
void Audio_PostSystemStatus();
int32_t Audio_GetSystem();
void Audio_SetThrowOnError(bool on);

// Success (0, 8) is silent; 1, 2, 3, 6 print "Error: <last error>" as a script
// warning; 4, 5, 7 go to Audio_ReportError; anything else is reported as an
// unknown code. Returns code.
AudioResult Audio_CheckResult(AudioResult code);
// A script error with the text when throw-on-error is set, else a warning
// "Error: <text>".
void Audio_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The guard's first two steps: false (after the warning naming caller when the
// interface is not up) when the wrapper must return its neutral result.
bool Audio_Guard(const char* caller);

// The async events of the library's reports.
void Audio_PostSoundEnded(int32_t voiceId, int32_t assetIndex, bool wasStopped); // kind 80
void Audio_PostGroupLoaded(int32_t groupId);                                     // kind 72
void Audio_PostInputData(int32_t buffer, int32_t channel, int32_t length);       // kind 73

// The host hook tables the interface installs (exposed for tests).
const AudioAllocatorHooks* AudioHost_GetAllocatorHooks();
const AudioFileSystemHooks* AudioHost_GetFileSystemHooks();
const AudioLoggerHooks* AudioHost_GetLoggerHooks();
const AudioMutexHooks* AudioHost_GetMutexHooks();
const AudioThreadHooks* AudioHost_GetThreadHooks();
