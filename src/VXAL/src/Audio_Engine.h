// The audio engine object: the long-lived machinery behind voices (the voice
// count, the pool of buffer queues for streamed voices, the decoder pool, the
// file registry, the running flag that suspension clears; sync groups keep
// their own table), and the file access every file of the library goes through.
//
// One engine per process behind a module pointer; VXAL_Init creates it and
// VXAL_Quit destroys it. Every AudioEngine_* function answers a neutral value
// when there is no engine, so callers never test for it.
//
// Decoding configuration: threading mode 1 (the default) runs four decoder
// workers on threads of their own; mode 0 gives them no threads and
// VXAL_SubTick runs their passes (DecoderPool::ProcessAll), the deterministic
// path tests and the fake clock use. The mode is read when the engine is made.
#pragma once
#include "VXAL/src/VXAL.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BufferQueue;
class BufferQueuePool;
class DecoderPool;
class DecodingTask;

// An open file: a copy of the path it was opened with and the hook's handle.
struct AudioFile
{
    std::string path;
    void* handle = nullptr;
};

// Every file the library opens goes through here, to the filesystem hooks
// installed with VXAL_SetFileSystem (the runner's confine names to the save
// area and the bundle).
class FileRegistry
{
  public:
    // Answers through exactly one callback, possibly later and on another
    // thread; the AudioFile handed to onOpened belongs to the caller.
    static void Open(const char* path, void* owner, void (*onOpened)(AudioFile* file, void* owner),
                     void (*onFailed)(void* owner));
    static int Close(AudioFile* file);
    static size_t Read(void* buffer, size_t elementSize, size_t count, AudioFile* file);
    static int Seek(AudioFile* file, long offset, int whence);
    static long Tell(AudioFile* file);
    // Stream assets are never shared by path here: always a new one.
    static int32_t FindStreamByPath(const char*) { return -1; }
};

struct DecodingConfig
{
    int32_t threadingMode = 1;
};

// Takes effect when the next engine is made (VXAL_Init).
void AudioEngine_SetDecodingConfig(const DecodingConfig& config);
DecodingConfig AudioEngine_GetDecodingConfig();

bool AudioEngine_Get();
void AudioEngine_Destroy();
bool AudioEngine_Exists();
void AudioEngine_Suspend();
bool AudioEngine_IsSuspended();
void AudioEngine_Unsuspend();
int64_t AudioEngine_GetNumVoices();
// Drops every decoding task, resizes the queue pool to the count's share and
// restarts the workers.
void AudioEngine_SetNumVoices(int64_t count);
BufferQueue* AudioEngine_TakeQueue();
BufferQueuePool* AudioEngine_QueuePool();
std::unique_ptr<DecoderPool>& AudioEngine_DecoderPoolSlot();
// False (the task stays with the caller) without an engine.
bool AudioEngine_AddDecodingTask(std::unique_ptr<DecodingTask>& task);
void AudioEngine_PostDecoderMessage(int32_t voiceId, int32_t kind, double value);
// Runs every worker's pass here when the workers have no threads.
void AudioEngine_ProcessDecoders();
