// VXAL, the engine's audio library: the runner's one door into it.
//
// One library per process; its state lives in module tables that VXAL_Init
// builds and VXAL_Quit takes down again (a second VXAL_Init after VXAL_Quit
// starts from fresh counters). Every call returns an AudioResult; a failure
// leaves its text in the last-error buffer (VXAL_GetLastError), which the next
// failure overwrites and no success clears. 0 and 8 are the successes.
//
// The host hands in five hook tables before VXAL_Init (a null table installs
// the stdio defaults); a table with a null entry is refused and the previous one
// stays. All public calls run on the host's main thread; the device's render
// thread and the library's workers reach the host only through the hooks.
#pragma once
#include <cstddef>
#include <cstdint>

enum AudioResult : int32_t
{
    AudioResult_Ok = 0,
    AudioResult_Failed = 1,
    AudioResult_NotInitialised = 2,
    AudioResult_NullParameter = 3,
    AudioResult_InvalidOperation = 4,
    AudioResult_InvalidIndex = 5,
    AudioResult_InvalidInstance = 6,
    AudioResult_InvalidValue = 7,
    AudioResult_NothingPending = 8,
};

enum AudioLogLevel : int32_t
{
    AudioLog_Critical = 1,
    AudioLog_Error = 2,
    AudioLog_Warning = 3,
    AudioLog_Info = 4,
    AudioLog_Debug = 5,
};

// Both allocations must be zero-filled; the library's own blocks use allocate and
// release.
struct AudioAllocatorHooks
{
    void* (*allocate)(size_t size);
    void* (*allocateAligned)(size_t alignment, size_t size);
    void (*release)(void* block);
};

// open reports through exactly one of the two callbacks, possibly later and
// from another thread.
struct AudioFileSystemHooks
{
    void (*open)(const char* path, void* context, void (*onOpened)(void* handle, void* context),
                 void (*onFailed)(void* context));
    int (*close)(void* handle);
    size_t (*read)(void* buffer, size_t elementSize, size_t count, void* handle);
    int (*seek)(void* handle, long offset, int whence);
    long (*tell)(void* handle);
};

// text is the formatted message, format its template.
struct AudioLoggerHooks
{
    void (*log)(int32_t level, const char* text, const char* format);
};

// The mutexes must be recursive: the library locks again what it holds.
struct AudioMutexHooks
{
    void* (*create)();
    void (*destroy)(void* mutex);
    void (*lock)(void* mutex);
    void (*unlock)(void* mutex);
};

// join raises the thread's stop request, waits for it and releases the handle;
// library threads poll shouldStop in their loops.
struct AudioThreadHooks
{
    void (*create)(void** outHandle, int (*entry)(void* argument), void* argument);
    void (*join)(void* handle);
    void (*sleep)(int32_t milliseconds);
    bool (*shouldStop)(void* handle);
};

// A debug-tap block, held between acquire and release.
struct AudioDebugSignal
{
    const float* samples;
    int32_t frames;
    int32_t channels;
};

// One row per device source, in the context's list order (the debug overlay's).
struct AudioDebugSourceInfo
{
    int32_t name;
    int32_t bufferId;       // -1 without a buffer
    const char* bufferName; // "none" without a buffer or name
    int32_t busId;          // -1 without a bus
    int32_t sourceType;
    int32_t gain;      // gain x 65535, truncated
    uint32_t position; // frames
    float progress;    // position / buffer frames (0 without a buffer)
    int32_t state;     // 0 initial, 1 waiting, 2 playing, 3 paused, 4 stopping, 5 stopped
};

struct QueueEvent
{
    int32_t queue;       // 200000 + slot
    int32_t bufferIndex; // the runner's buffer index, -1 when none matched
    bool shutdown;
};

AudioResult VXAL_SetAllocator(const AudioAllocatorHooks* hooks);
AudioResult VXAL_SetFileSystem(const AudioFileSystemHooks* hooks);
AudioResult VXAL_SetLogger(const AudioLoggerHooks* hooks);
AudioResult VXAL_SetMutexFunctions(const AudioMutexHooks* hooks);
AudioResult VXAL_SetThreadFunctions(const AudioThreadHooks* hooks);
// A setting of the device layer that the host gives before VXAL_Init (null or
// empty: none), for that start (VXAL_Quit forgets it): "layout" moves the
// speakers of the output's arrangement.
AudioResult VXAL_SetConfigString(const char* key, const char* value);

AudioResult VXAL_Init();
AudioResult VXAL_Quit();
AudioResult VXAL_Suspend();
AudioResult VXAL_Unsuspend();
AudioResult VXAL_DevicePause();
AudioResult VXAL_DeviceResume();
AudioResult VXAL_Tick();
AudioResult VXAL_SubTick();

// Negative counts are 0; counts above 256, what the mixer takes, are 256.
AudioResult VXAL_EngineSetNumVoices(int32_t count);
// The decoders' threading for the next VXAL_Init: 1 (default) four worker
// threads, 0 none (VXAL_SubTick decodes; the deterministic path).
AudioResult VXAL_EngineSetThreadingMode(int32_t mode);
AudioResult VXAL_EngineSetFalloffModel(int32_t model);
AudioResult VXAL_EngineGetNumEmitters(int32_t* highestIndex, int32_t* tableSize, uint32_t* liveCount);
AudioResult VXAL_EngineSetDebugMode(bool on);
AudioResult VXAL_EngineAcquireDebugSignal(AudioDebugSignal* signal);
AudioResult VXAL_EngineReleaseDebugSignal(const AudioDebugSignal* signal);
AudioResult VXAL_EngineGetDebugSourceCount(int32_t* count);
AudioResult VXAL_EngineGetDebugInfo(AudioDebugSourceInfo* rows);
// True while the library is initialised (its engine exists).
bool VXAL_EngineIsAvailable();

const char* VXAL_GetLastError();
AudioResult VXAL_QueueGetEventCount(int32_t* count);
AudioResult VXAL_QueueGetEvents(QueueEvent* events);

// ---- buses and effects ------------------------------------------------------------
// Bus 0 is the main bus. Bus parameters: 0 bypass, 1 gain (stored in single
// precision). Slots 0..7; an effect's parameter record holds one double per
// parameter of its kind, bypass first (null: the kind's defaults).
AudioResult VXAL_BusCreate(int32_t* handle);
AudioResult VXAL_BusDestroy(int32_t handle);
AudioResult VXAL_BusGetParameter(int32_t handle, int32_t parameter, double* out);
AudioResult VXAL_BusSetParameter(int32_t handle, int32_t parameter, double value);
AudioResult VXAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* effectId);
AudioResult VXAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effectId);
AudioResult VXAL_BusClearEffect(int32_t handle, int32_t slot);
AudioResult VXAL_BusGetEmitterCount(int32_t handle, int32_t* count);
AudioResult VXAL_BusGetEmitterIds(int32_t handle, int32_t* ids);
AudioResult VXAL_BusClearEmitters(int32_t handle);
AudioResult VXAL_EffectCreate(int32_t kind, const double* params, int32_t* id);
AudioResult VXAL_EffectFree(int32_t id);
AudioResult VXAL_EffectSetParameter(int32_t id, int32_t parameter, double value);
AudioResult VXAL_EffectSetSubEffect(int32_t eqId, int32_t index, int32_t subEffectId);
AudioResult VXAL_EmitterSetBus(int32_t emitter, int32_t handle);
AudioResult VXAL_EmitterGetBus(int32_t emitter, int32_t* handle);
AudioResult VXAL_OutputGetSampleRate(int32_t* rate);
AudioResult VXAL_LinToDb(double* out, double x);
AudioResult VXAL_DbToLin(double* out, double x);

// ---- sound assets ------------------------------------------------------------------
// Handles below 400000 name assets (sounds 0.., buffer sounds 100000.., queues
// 200000.., streams 300000..); from 400001 on they name voices.
constexpr int32_t VOICE_ID_THRESHOLD = 400000;

struct AudioAssetRecord
{
    const char* name;
    const char* filePath; // null unless streamed from its own file
    int32_t kind;
    float gain;
    int32_t group;
    int32_t audioDataIndex;
    float duration; // seconds, -1 for none
};

AudioResult VXAL_AudioCreate(const AudioAssetRecord* record, int32_t* index);
// ---- audio groups (the group manager: Audio_Group.h) --------------------------------
AudioResult VXAL_GroupCreate(const char* name, const char* fileName, int32_t* index);
// data: the group file's bytes, kept until the released-data queue hands them back.
AudioResult VXAL_GroupLoad(int32_t index, const void* data);
AudioResult VXAL_GroupUnload(int32_t index);
AudioResult VXAL_GroupGetState(int32_t index, int32_t* state); // 0 Unloaded .. 3 Unloading
AudioResult VXAL_GroupGetLoadProgress(int32_t index, double* progress);
AudioResult VXAL_GroupGetName(int32_t index, const char** name); // "<undefined>" for none
AudioResult VXAL_GroupGetFileName(int32_t index, const char** name);
AudioResult VXAL_GroupGetCount(int32_t* count);
AudioResult VXAL_GroupGetGain(int32_t index, float* gain);
AudioResult VXAL_GroupSetGain(int32_t index, int32_t timeMs, float gain);
AudioResult VXAL_GroupGetAssetCount(int32_t index, int32_t* count);
// At most capacity ids, in table order.
AudioResult VXAL_GroupGetAssetIds(int32_t index, int32_t* ids, int32_t capacity);
AudioResult VXAL_GroupStopAll(int32_t index);
// 8 when nothing is waiting.
AudioResult VXAL_GroupPopLoaded(int32_t* index);
AudioResult VXAL_GroupPopReleasedData(const void** data);
// block: a u32 byte length, then the bytes; it must outlive the asset.
AudioResult VXAL_AudioSetData(int32_t group, int32_t audioDataIndex, const void* block);
AudioResult VXAL_AudioFind(const char* name, int32_t* index);
AudioResult VXAL_AudioGetName(int32_t handle, const char** name);
AudioResult VXAL_AudioGetType(int32_t index, uint32_t* streamed);
AudioResult VXAL_AudioGetDuration(int32_t handle, float* seconds);
AudioResult VXAL_AudioGetFilePath(int32_t index, const char** path);
AudioResult VXAL_AudioGetCount(int32_t* count);
AudioResult VXAL_AudioList(int32_t* handles);
AudioResult VXAL_AudioGetGroupId(int32_t handle, int32_t* group);

// File streams (ids from 300000): the file is read by the reader its first
// bytes name (Ogg Vorbis or WAV; the flag is the caller's guess and does not
// decide). A file that cannot be opened or whose header is refused makes no
// stream: 1, with the reason as the last error, and *id = -1.
AudioResult VXAL_StreamCreate(const char* path, bool oggVorbis, int32_t* id);
// Stops the stream's voices at once and frees it; 5 for an id that names none.
AudioResult VXAL_StreamFree(int32_t id);

// A reader of the host's that hands over a file's samples (a video's sound):
// every voice of a stream made with it opens a reader of its own on the decoder's
// thread, and all four entries run there. open: a reader at the start of the
// file's sound that writes frames of the stream's rate and channel count; read:
// up to frames frames of interleaved s16, their count (0 at the end, negative on
// a failure); seek: true when the next read starts at seconds.
struct AudioStreamReader
{
    void* (*open)(const char* path, int32_t sampleRate, int32_t channels);
    int32_t (*read)(void* reader, int16_t* samples, int32_t frames);
    bool (*seek)(void* reader, double seconds);
    void (*close)(void* reader);
};
// A stream (an id from 300000) of the file whose samples the reader hands over
// (it must outlive the library), in the shape given: 8000..192000 Hz, one or two
// channels; duration in seconds, or -1 when not known. Freed with VXAL_StreamFree.
AudioResult VXAL_StreamCreateWithReader(const char* path, const AudioStreamReader* reader, int32_t sampleRate,
                                        int32_t channels, double duration, int32_t* id);

// A RIFF/WAVE image of 8- or 16-bit PCM, mono or stereo, into a device buffer
// that reads the samples in place. 0 on any failure.
int32_t Wav_CreateBuffer(const void* image, size_t length);
int32_t Wav_CreateBufferFromPcm(const void* samples, size_t bytes, int32_t channels, int32_t bits,
                                uint32_t sampleRate);

// ---- buffer sounds and play queues ----------------------------------------------------
// The samples stay at base + offset (format 1 u8, else s16; channels 1 stereo,
// else mono); the caller keeps them alive until the sound is freed or, for a
// queued block, until its queue event. Queue ids come from 200000, buffer sounds
// from 100000; VXAL_QueueBuffer answers the queue's voice id.
AudioResult VXAL_BufferSoundCreate(const void* base, int32_t sourceBufferId, int32_t format, int32_t sampleRate,
                                   int32_t offset, int32_t length, int32_t channels, int32_t* id);
AudioResult VXAL_BufferSoundFree(int32_t id, int32_t* sourceBufferId);
AudioResult VXAL_QueueCreate(int32_t format, int32_t sampleRate, int32_t channels, bool events, int32_t* id);
AudioResult VXAL_QueueBuffer(int32_t queueId, const void* base, int32_t sourceBufferId, int32_t offset,
                             int32_t length, int32_t* voiceId);
AudioResult VXAL_QueueFree(int32_t queueId);

// ---- sync groups ---------------------------------------------------------------------------
// Tracks start, pause and resume together, sample-aligned; refusals are logged
// and the calls still succeed. Create writes -1 before the engine exists.
AudioResult VXAL_SyncGroupCreate(bool loop, int32_t* index);
AudioResult VXAL_SyncGroupFree(int32_t index);
AudioResult VXAL_SyncGroupAddSound(int32_t index, int32_t asset, int32_t* track);
AudioResult VXAL_SyncGroupPlay(int32_t index);
AudioResult VXAL_SyncGroupStop(int32_t index);
AudioResult VXAL_SyncGroupPause(int32_t index);
AudioResult VXAL_SyncGroupResume(int32_t index);
AudioResult VXAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds);
AudioResult VXAL_SyncGroupIsPlaying(int32_t index, bool* out);
AudioResult VXAL_SyncGroupIsPaused(int32_t index, bool* out);

// ---- audio input -------------------------------------------------------------------------
// 16000 Hz mono s16 from the host's capture devices; inputs by handle.
AudioResult VXAL_InputGetCount(int32_t* count);
AudioResult VXAL_InputGetName(int32_t index, const char** name);
AudioResult VXAL_InputStart(int32_t index, int32_t* handle);
AudioResult VXAL_InputStop(int32_t handle);
AudioResult VXAL_InputPause();
AudioResult VXAL_InputResume();
AudioResult VXAL_InputGetOpenCount(int32_t* count);
// The handles of the open inputs, lowest first (at most capacity).
AudioResult VXAL_InputGetHandles(int32_t* handles, int32_t capacity, int32_t* count);
AudioResult VXAL_InputGetAvailable(int32_t handle, int32_t* bytes);
AudioResult VXAL_InputRead(int32_t handle, void* destination, int32_t size);

// ---- voices --------------------------------------------------------------------------
struct SoundPlayParams
{
    int32_t spatialMode = 0; // 0 none, 1 position, 2 emitter
    int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0;
    double pitch = 1.0;
    int32_t listenerMask = 1;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float falloffRef = 0.0f, falloffMax = 0.0f, falloffFactor = 1.0f;
    int32_t emitter = -1;
    // Without a position or emitter: every channel at the voice's gain, not
    // through the pan law (a video's sound, at its file's level).
    bool unpanned = false;
};

struct PlaybackEndRecord
{
    int32_t voiceId;
    int32_t assetIndex;
    bool wasStopped;
};

// voiceId: the new voice, -1 when the sound cannot play.
AudioResult VXAL_AudioPlay(const SoundPlayParams* params, int32_t* voiceId);
AudioResult VXAL_AudioStop(int32_t handle);
AudioResult VXAL_AudioPause(int32_t handle);
AudioResult VXAL_AudioResume(int32_t handle);
AudioResult VXAL_AudioStopAll(bool immediate);
AudioResult VXAL_AudioPauseAll();
AudioResult VXAL_AudioResumeAll();
AudioResult VXAL_AudioIsPlaying(int32_t handle, bool* out);
AudioResult VXAL_AudioIsPaused(int32_t handle, bool* out);
AudioResult VXAL_AudioExists(int32_t handle, bool* out);
AudioResult VXAL_AudioGetGain(int32_t handle, float* out);
AudioResult VXAL_AudioSetGain(int32_t handle, float gain, uint32_t timeMs);
AudioResult VXAL_AudioGetPitch(int32_t handle, float* out);
AudioResult VXAL_AudioSetPitch(int32_t handle, float pitch);
AudioResult VXAL_AudioGetListenerMask(int32_t handle, int32_t* out);
AudioResult VXAL_AudioSetListenerMask(int32_t handle, int32_t mask);
AudioResult VXAL_AudioGetPlaybackPosition(int32_t handle, float* seconds);
AudioResult VXAL_AudioSetPlaybackPosition(int32_t handle, float seconds);
AudioResult VXAL_AudioGetLoopState(int32_t handle, bool* out);
AudioResult VXAL_AudioSetLoopState(int32_t handle, bool loop);
AudioResult VXAL_AudioGetLoopStart(int32_t handle, double* out);
AudioResult VXAL_AudioGetLoopEnd(int32_t handle, double* out);
AudioResult VXAL_AudioSetLoopStart(int32_t handle, double seconds);
AudioResult VXAL_AudioSetLoopEnd(int32_t handle, double seconds);
AudioResult VXAL_AudioGetSoundId(int32_t voiceId, int32_t* assetIndex);
// 8 when nothing is waiting.
AudioResult VXAL_PlaybackEndPop(PlaybackEndRecord* record);

// ---- the listener ---------------------------------------------------------------------
AudioResult VXAL_ListenerGetGlobalMask(int32_t* mask);
AudioResult VXAL_ListenerSetGlobalMask(int32_t mask);
AudioResult VXAL_ListenerSetPosition(int32_t index, double x, double y, double z);
AudioResult VXAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
AudioResult VXAL_ListenerSetOrientation(int32_t index, double lookX, double lookY, double lookZ, double upX,
                                        double upY, double upZ);
AudioResult VXAL_ListenerSetGain(int32_t index, float gain);
AudioResult VXAL_ListenerGetGain(int32_t index, float* gain);
// Position, velocity, look-at and up: twelve floats.
AudioResult VXAL_ListenerGetData(int32_t index, float* twelve);
struct AudioListenerInfo
{
    const char* name;
    int32_t mask;
};
AudioResult VXAL_ListenerGetInfo(int32_t index, AudioListenerInfo* info);
AudioResult VXAL_ListenerGetCount(int32_t* count);

// ---- emitters -----------------------------------------------------------------------
AudioResult VXAL_EmitterCreate(int32_t* index);
AudioResult VXAL_EmitterFree(int32_t index);
AudioResult VXAL_EmitterExists(int32_t index, bool* exists);
AudioResult VXAL_EmitterSetPosition(int32_t index, float x, float y, float z);
AudioResult VXAL_EmitterGetPosition(int32_t index, float* x, float* y, float* z);
AudioResult VXAL_EmitterSetVelocity(int32_t index, float x, float y, float z);
AudioResult VXAL_EmitterGetVelocity(int32_t index, float* x, float* y, float* z);
AudioResult VXAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor);
AudioResult VXAL_EmitterSetGain(int32_t index, double gain, int32_t timeMs);
AudioResult VXAL_EmitterGetGain(int32_t index, float* gain);
AudioResult VXAL_EmitterSetPitch(int32_t index, double pitch);
AudioResult VXAL_EmitterGetPitch(int32_t index, float* pitch);
AudioResult VXAL_EmitterSetListenerMask(int32_t index, int32_t mask);
AudioResult VXAL_EmitterGetListenerMask(int32_t index, int32_t* mask);
