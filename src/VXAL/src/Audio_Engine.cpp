// The audio engine object and the file registry.
#include "VXAL/src/Audio_Engine.h"

#include "VXAL/src/Audio_BufferQueue.h"
#include "VXAL/src/Audio_Decoder.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Main.h"

#include <atomic>
#include <new>

// =============================================================================
// file access
// =============================================================================

namespace
{
// Lives from the open call until one of its callbacks has run.
struct OpenRequest
{
    std::string path;
    void* owner;
    void (*onOpened)(AudioFile*, void*);
    void (*onFailed)(void*);
};

// The context is the request made by Open. On success the new AudioFile passes to onOpened; if it
// cannot be allocated, the handle is closed here, since nobody else would hold it, and the owner
// hears of a failure instead.
void RegistryOpened(void* handle, void* context)
{
    OpenRequest* r = (OpenRequest*)context;
    AudioFile* file = new (std::nothrow) AudioFile{r->path, handle};
    if (file)
        r->onOpened(file, r->owner);
    else
    {
        VXAL_Hooks().files.close(handle);
        r->onFailed(r->owner);
    }
    delete r;
}

void RegistryFailed(void* context)
{
    OpenRequest* r = (OpenRequest*)context;
    r->onFailed(r->owner);
    delete r;
}
} // namespace

void FileRegistry::Open(const char* path, void* owner, void (*onOpened)(AudioFile*, void*),
                        void (*onFailed)(void*))
{
    // A null path is opened as an empty one. When the request itself cannot be allocated, onFailed
    // runs before Open returns.
    OpenRequest* r = new (std::nothrow) OpenRequest{path ? path : "", owner, onOpened, onFailed};
    if (!r) return onFailed(owner);
    // The request is not touched after this call, because a callback may already have run and
    // deleted it.
    VXAL_Hooks().files.open(r->path.c_str(), r, &RegistryOpened, &RegistryFailed);
}

// The AudioFile is deleted whatever the hook answers, so the pointer is dead even after a nonzero
// result. A null file gives -1.
int FileRegistry::Close(AudioFile* file)
{
    if (!file) return -1;
    const int r = VXAL_Hooks().files.close(file->handle);
    delete file;
    return r;
}

size_t FileRegistry::Read(void* buffer, size_t size, size_t count, AudioFile* file)
{
    return file ? VXAL_Hooks().files.read(buffer, size, count, file->handle) : 0;
}

int FileRegistry::Seek(AudioFile* file, long offset, int whence)
{
    return file ? VXAL_Hooks().files.seek(file->handle, offset, whence) : -1;
}

long FileRegistry::Tell(AudioFile* file)
{
    return file ? VXAL_Hooks().files.tell(file->handle) : -1;
}

// =============================================================================
// the engine
// =============================================================================

namespace
{
struct AudioEngine
{
    int64_t numVoices = 128;
    std::unique_ptr<BufferQueuePool> queuePool;
    std::unique_ptr<DecoderPool> decoderPool;
    // 1 while running, 0 while suspended.
    std::atomic<int32_t> running{1};
    bool debugMode = false;
};

AudioEngine* s_engine = nullptr;
DecodingConfig s_config;

// What the slots answer without an engine: always empty.
std::unique_ptr<DecoderPool> s_noPool;

// An engine still there at process exit goes the same way as at quit.
struct ExitGuard
{
    // Declared after the other statics here, so it is destroyed before them. After a normal quit
    // s_engine is null and this does nothing.
    ~ExitGuard() { AudioEngine_Destroy(); }
} s_exitGuard;
} // namespace

// A threading mode other than 0 is stored as 1, so 7 becomes 1. An engine that exists keeps the
// pool it was built with.
void AudioEngine_SetDecodingConfig(const DecodingConfig& config)
{
    s_config = config;
    if (s_config.threadingMode != 0) s_config.threadingMode = 1;
}

DecodingConfig AudioEngine_GetDecodingConfig()
{
    return s_config;
}

// Creates the engine on the first call and answers true on later ones. s_engine is set last, so
// the other functions see either no engine or one with both pools.
bool AudioEngine_Get()
{
    if (s_engine) return true;
    AudioEngine* e = new (std::nothrow) AudioEngine;
    if (!e) return false;
    e->queuePool = std::make_unique<BufferQueuePool>(BufferQueuePool::kDefaultQueues);
    e->decoderPool = std::make_unique<DecoderPool>(s_config);
    s_engine = e;
    return true;
}

void AudioEngine_Destroy()
{
    AudioEngine* e = s_engine;
    if (!e) return;
    // Unreachable while it is torn down.
    s_engine = nullptr;
    // The decoder pool goes before the queue pool, the same order AudioEngine_SetNumVoices keeps
    // when it stops the workers before resizing the queues.
    e->decoderPool.reset();
    e->queuePool.reset();
    delete e;
}

bool AudioEngine_Exists()
{
    return s_engine != nullptr;
}

// The flag is cleared before the pool pauses, and AudioEngine_Unsuspend sets it only after the
// pool resumed. A second call in a row does nothing.
void AudioEngine_Suspend()
{
    if (!s_engine || s_engine->running.load() == 0) return;
    s_engine->running.store(0);
    if (s_engine->decoderPool) s_engine->decoderPool->Pause();
}

bool AudioEngine_IsSuspended()
{
    return s_engine && s_engine->running.load() == 0;
}

void AudioEngine_Unsuspend()
{
    if (!s_engine || s_engine->running.load() != 0) return;
    if (s_engine->decoderPool) s_engine->decoderPool->Resume();
    s_engine->running.store(1);
}

int64_t AudioEngine_GetNumVoices()
{
    return s_engine ? s_engine->numVoices : 0;
}

// The queues are resized only between StopWorkers and StartWorkers. The count is stored as given;
// the pool's size comes from BufferQueuePool_SizeFor.
void AudioEngine_SetNumVoices(int64_t count)
{
    if (!s_engine) return;
    if (s_engine->decoderPool) s_engine->decoderPool->StopWorkers();
    s_engine->queuePool->Resize(BufferQueuePool_SizeFor(count));
    if (s_engine->decoderPool) s_engine->decoderPool->StartWorkers();
    s_engine->numVoices = count;
}

BufferQueue* AudioEngine_TakeQueue()
{
    return s_engine ? s_engine->queuePool->Acquire() : nullptr;
}

BufferQueuePool* AudioEngine_QueuePool()
{
    return s_engine ? s_engine->queuePool.get() : nullptr;
}

std::unique_ptr<DecoderPool>& AudioEngine_DecoderPoolSlot()
{
    s_noPool.reset();
    return s_engine ? s_engine->decoderPool : s_noPool;
}

// The check comes before the move, so on false the caller's pointer still holds the task.
bool AudioEngine_AddDecodingTask(std::unique_ptr<DecodingTask>& task)
{
    if (!s_engine || !s_engine->decoderPool) return false;
    s_engine->decoderPool->AddTask(std::move(task));
    return true;
}

void AudioEngine_PostDecoderMessage(int32_t voiceId, int32_t kind, double value)
{
    if (s_engine && s_engine->decoderPool) s_engine->decoderPool->PostMessage(voiceId, kind, value);
}

void AudioEngine_ProcessDecoders()
{
    if (s_engine && s_engine->decoderPool) s_engine->decoderPool->ProcessAll();
}

AudioResult VXAL_EngineSetThreadingMode(int32_t mode)
{
    // Stricter than AudioEngine_SetDecodingConfig, which folds other values to 1. VXAL_GroupLoad
    // reads the stored mode at each load, so group loads follow a change at once.
    if (mode != 0 && mode != 1)
        return VXAL_SetError(AudioResult_InvalidValue, "Value does not map to a decoder threading mode\n");
    AudioEngine_SetDecodingConfig(DecodingConfig{mode});
    return AudioResult_Ok;
}
