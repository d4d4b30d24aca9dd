// The runner's audio interface (see the header).
//
// Index of this file:
//   [SECTION] state and results
//   [SECTION] host hooks
//   [SECTION] life cycle and tick
//   [SECTION] events
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_Group.h"
#include "Files/Audio/Audio_ScriptSound.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Audio/Audio_Video.h"
#include "VXAL/src/Audio_Asset.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Support_Thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <thread>

// =============================================================================
// [SECTION] state and results
// =============================================================================

int32_t g_AudioState = 0;
bool g_NoAudio = false;
bool g_AudioThrowOnError = false;
std::unordered_set<int32_t> g_StreamedSoundSet = []
{
    std::unordered_set<int32_t> s;
    s.max_load_factor(1.0f);
    return s;
}();

namespace
{
// The library's texts end with a newline; the warning line ends itself.
int WithoutNewline(const char* text)
{
    // Drops at most one newline: "ab\n" gives 2, "ab" also 2 and an empty text 0. The result
    // serves as the precision of a %.*s.
    const int length = (int)strlen(text);
    return length > 0 && text[length - 1] == '\n' ? length - 1 : length;
}
void WarnError(const char* text)
{
    VM_Warning("Error: %.*s", WithoutNewline(text), text);
}
} // namespace

void Audio_ReportError(const char* format, ...)
{
    // Longer texts are cut to 1023 characters. The finished text is then passed on as an argument,
    // never as a format, so a percent sign in it stays as it is.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (g_AudioThrowOnError)
        VM_Error("%s", text);
    else
        WarnError(text);
}

AudioResult Audio_CheckResult(AudioResult code)
{
    // The first failing group stays a warning even with g_AudioThrowOnError set. The second group
    // and unknown codes go through Audio_ReportError, so with that flag they raise a script error.
    switch (code)
    {
    case AudioResult_Ok:
    case AudioResult_NothingPending: break;
    case AudioResult_Failed:
    case AudioResult_NotInitialised:
    case AudioResult_NullParameter:
    case AudioResult_InvalidInstance: WarnError(VXAL_GetLastError()); break;
    case AudioResult_InvalidOperation:
    case AudioResult_InvalidIndex:
    case AudioResult_InvalidValue: Audio_ReportError("%s", VXAL_GetLastError()); break;
    default: Audio_ReportError("Unknown vxal error - please report this as a bug!\n"); break;
    }
    // Handed back unchanged, so a wrapper can report the code and test it in one expression.
    return code;
}

bool Audio_Guard(const char* caller)
{
    // Tested first to keep -noaudio silent: Audio_Init leaves the state at 0 in that mode, so the
    // next test would warn on every call.
    if (g_NoAudio) return false;
    if (g_AudioState != 1)
    {
        VM_Warning("Warning: Prevented call into an uninitialised vxal from %s\n", caller);
        return false;
    }
    return true;
}

// =============================================================================
// [SECTION] host hooks
// =============================================================================

namespace
{
void* AudioHost_Alloc(size_t size)
{
    return MemoryManager::Alloc(size, __FILE__, __LINE__, true);
}
void* AudioHost_AllocAligned(size_t alignment, size_t size)
{
    // The hook takes the alignment first and MemoryManager takes the size first, so the two swap
    // places here. The block is cleared before the library gets it.
    void* p = MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__);
    if (p) memset(p, 0, size);
    return p;
}
void AudioHost_Free(void* block)
{
    MemoryManager::Free(block);
}

bool IsRegularFile(const char* path)
{
    // The regular-file test keeps directories out, which fopen can open for reading on some
    // platforms although reads from them fail.
    struct stat st;
    return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Names resolve inside the save area first, then the bundle; a name that
// leaves both resolves to nothing and fails.
void AudioHost_FileOpen(const char* path, void* context, void (*onOpened)(void*, void*),
                        void (*onFailed)(void*))
{
    // Exactly one of the two callbacks runs, before this function returns. A null path goes
    // straight to onFailed. A file given to onOpened has to be closed through AudioHost_FileClose.
    char resolved[LOADSAVE_PATH_MAX];
    FILE* f = nullptr;
    if (path)
    {
        if (LoadSave_GetSavePath(resolved, path) == 0 && IsRegularFile(resolved)) f = fopen(resolved, "r");
        if (!f && LoadSave_GetBundlePath(resolved, path) == 0 && IsRegularFile(resolved))
            f = fopen(resolved, "r");
    }
    if (f)
        onOpened(f, context);
    else
        onFailed(context);
}
int AudioHost_FileClose(void* handle)
{
    return fclose((FILE*)handle);
}
size_t AudioHost_FileRead(void* buffer, size_t size, size_t count, void* handle)
{
    // Returns whole items, not bytes: with 20 bytes left, a request for 10 items of 4 bytes gives
    // 5.
    return fread(buffer, size, count, (FILE*)handle);
}
int AudioHost_FileSeek(void* handle, long offset, int whence)
{
    return fseek((FILE*)handle, offset, whence);
}
long AudioHost_FileTell(void* handle)
{
    return ftell((FILE*)handle);
}

// Set by Audio_Init before the logger is installed. A default id equals that of no running thread,
// so until then AudioHost_Log takes the path that never raises.
std::thread::id s_mainThread;

// The text is printed verbatim: a percent sign in it is not read again. Errors
// and warnings are script warnings; a log from a library thread, or while
// warnings are errors, prints the same warning line but never raises: the
// library logs from its device and worker threads, and its start-up notices
// (no output device) must not end a game. Its notes and debug lines (a sound
// decoded, a group's state) are the engine's log, not the game's output.
void AudioHost_Log(int32_t level, const char* text, const char*)
{
    if (level == AudioLog_Info || level == AudioLog_Debug)
    {
        g_ReleaseConsoleOutput.Output("%s", text);
        return;
    }
    if (level != AudioLog_Error && level != AudioLog_Warning)
    {
        g_ConsoleOutput.Output("%s", text);
        return;
    }
    const int length = WithoutNewline(text);
    if (std::this_thread::get_id() == s_mainThread && !g_WarningsAreErrors)
        VM_Warning("%.*s", length, text);
    else
        g_ConsoleOutput.Output("Warning! - <unknown>(0) : %.*s\n", length, text);
}

void* AudioHost_MutexCreate()
{
    // The storage comes from the engine's allocator and the Mutex is built in place.
    // AudioHost_MutexDestroy therefore runs the destructor by hand before it frees the block; a
    // plain delete would not match.
    void* block = MemMgr_Alloc(sizeof(Mutex));
    return block ? new (block) Mutex("vxal") : nullptr;
}
void AudioHost_MutexDestroy(void* m)
{
    if (!m) return;
    ((Mutex*)m)->~Mutex();
    MemMgr_Free(m);
}
void AudioHost_MutexLock(void* m)
{
    ((Mutex*)m)->Lock();
}
void AudioHost_MutexUnlock(void* m)
{
    ((Mutex*)m)->Unlock();
}

// The thread's entry and argument travel in a small pair the new thread frees.
struct EntryPair
{
    int (*entry)(void*);
    void* argument;
};
int AudioHost_ThreadEntry(void* p)
{
    // Copied out first, so the pair can be freed before the entry runs rather than being held for
    // the life of the thread.
    EntryPair pair = *(EntryPair*)p;
    MemMgr_Free(p);
    return pair.entry(pair.argument);
}
// The handle is the CThread: its stop flag sits under its own "TermMutex".
void AudioHost_ThreadCreate(void** out, int (*entry)(void*), void* argument)
{
    EntryPair* pair = (EntryPair*)MemMgr_Alloc(sizeof(EntryPair));
    // The handle is stored in *out before the thread starts. AudioHost_ThreadShouldStop reads a
    // null handle as a request to stop, so a thread that looked at an unset handle would end at
    // once.
    CThread* thread = CThread::Create();
    *out = thread;
    if (!pair || !thread)
    {
        MemMgr_Free(pair);
        return;
    }
    *pair = EntryPair{entry, argument};
    thread->passSelf = 0;
    // When the start fails, AudioHost_ThreadEntry never runs to free the pair, so it is freed
    // here.
    if (!thread->Start(&AudioHost_ThreadEntry, pair, "vxal")) MemMgr_Free(pair);
}
void AudioHost_ThreadJoin(void* handle)
{
    if (handle) CThread::Release((CThread*)handle);
}
void AudioHost_ThreadSleep(int32_t ms)
{
    CThread::SleepMilliseconds(ms);
}
bool AudioHost_ThreadShouldStop(void* handle)
{
    // A thread that could not be created has a null handle, which counts as told to stop.
    return !handle || ((CThread*)handle)->StopRequested();
}

// These tables are handed to the library by address, so they have static storage and outlive every
// run in the process.
const AudioAllocatorHooks kAllocator{AudioHost_Alloc, AudioHost_AllocAligned, AudioHost_Free};
const AudioFileSystemHooks kFiles{AudioHost_FileOpen, AudioHost_FileClose, AudioHost_FileRead,
                                  AudioHost_FileSeek, AudioHost_FileTell};
const AudioLoggerHooks kLogger{AudioHost_Log};
const AudioMutexHooks kMutex{AudioHost_MutexCreate, AudioHost_MutexDestroy, AudioHost_MutexLock,
                             AudioHost_MutexUnlock};
const AudioThreadHooks kThread{AudioHost_ThreadCreate, AudioHost_ThreadJoin, AudioHost_ThreadSleep,
                               AudioHost_ThreadShouldStop};
} // namespace

const AudioAllocatorHooks* AudioHost_GetAllocatorHooks()
{
    return &kAllocator;
}
const AudioFileSystemHooks* AudioHost_GetFileSystemHooks()
{
    return &kFiles;
}
const AudioLoggerHooks* AudioHost_GetLoggerHooks()
{
    return &kLogger;
}
const AudioMutexHooks* AudioHost_GetMutexHooks()
{
    return &kMutex;
}
const AudioThreadHooks* AudioHost_GetThreadHooks()
{
    return &kThread;
}

// =============================================================================
// [SECTION] life cycle and tick
// =============================================================================

void Audio_SetConfigString(const char* key, const char* value)
{
    // Skips Audio_Guard because settings are meant for the library's next start, when the state is
    // not yet 1 and the guard would drop them with a warning.
    if (!g_NoAudio) Audio_CheckResult(VXAL_SetConfigString(key, value));
}

void Audio_Init()
{
    if (g_NoAudio) return;
    // The thread calling Audio_Init counts as the main one, the only thread on which AudioHost_Log
    // may issue a script warning.
    s_mainThread = std::this_thread::get_id();
    // The hooks go in before VXAL_Init, so that memory, files, logging, locks and threads come
    // from the runner from the library's start onwards.
    Audio_CheckResult(VXAL_SetAllocator(&kAllocator));
    Audio_CheckResult(VXAL_SetFileSystem(&kFiles));
    Audio_CheckResult(VXAL_SetLogger(&kLogger));
    Audio_CheckResult(VXAL_SetMutexFunctions(&kMutex));
    Audio_CheckResult(VXAL_SetThreadFunctions(&kThread));
    Audio_CheckResult(VXAL_Init());
    g_AudioState = 1;
}

void Audio_Quit()
{
    // A second call after a finished shutdown returns silently, while a call before any start
    // warns below.
    if (g_NoAudio || g_AudioState == 2) return;
    if (g_AudioState == 0)
    {
        VM_Warning("Warning: Prevented call into an uninitialised vxal from %s\n", "Audio_Quit");
        return;
    }
    // The library stops first, because a loaded group still points into its file data. Only then
    // does Audio_FreeGroupData collect the released blocks and free them.
    Audio_CheckResult(VXAL_Quit());
    AudioVideo_Reset();
    Audio_FreeGroupData();
    g_AudioState = 2;
}

void Audio_ResetForRestart()
{
    g_AudioState = 0;
    // The indices belong to the run that ended and could match other sounds in the next one.
    g_StreamedSoundSet.clear();
    // The sounds point into the archive image, which goes with the run.
    Audio_ClearAssets();
    Audio_FreeGroupData();
}

void Audio_Suspend()
{
    if (Audio_Guard("Audio_Suspend")) Audio_CheckResult(VXAL_Suspend());
}
void Audio_Unsuspend()
{
    if (Audio_Guard("Audio_Unsuspend")) Audio_CheckResult(VXAL_Unsuspend());
}
void Audio_DevicePause()
{
    if (Audio_Guard("Audio_DevicePause")) Audio_CheckResult(VXAL_DevicePause());
}
void Audio_DeviceResume()
{
    if (Audio_Guard("Audio_DeviceResume")) Audio_CheckResult(VXAL_DeviceResume());
}
void Audio_SubTick()
{
    if (Audio_Guard("Audio_SubTick")) Audio_CheckResult(VXAL_SubTick());
}

bool Audio_EngineIsAvailable()
{
    // False both when the guard refuses the call and when the library itself reports no engine.
    if (!Audio_Guard("Audio_EngineIsAvailable")) return false;
    return VXAL_EngineIsAvailable();
}

int32_t Audio_GetSystem()
{
    return 1;
}

void Audio_SetThrowOnError(bool on)
{
    g_AudioThrowOnError = on;
}

void Audio_GenerateQueueEvents()
{
    if (!Audio_Guard("Audio_GenerateQueueEvents")) return;
    int32_t count = 0;
    Audio_CheckResult(VXAL_QueueGetEventCount(&count));
    if (count <= 0) return;
    // Room for exactly the count just read, since VXAL_QueueGetEvents is given no size of its own.
    QueueEvent* events = (QueueEvent*)MemMgr_Alloc(sizeof(QueueEvent) * (size_t)count);
    if (!events) return;
    if (Audio_CheckResult(VXAL_QueueGetEvents(events)) == AudioResult_Ok)
        for (int32_t i = 0; i < count; ++i)
        {
            const QueueEvent& e = events[i];
            // Dropped for each event, even when no map can be made for it below; otherwise the
            // buffer would keep a user after the queue has finished with it.
            Buffer_DropUser(e.bufferIndex);
            // The first argument counts the entries; each is a key, a number and a text, with a
            // null text where the number is the value. Queue 5 finishing buffer 12 gives queue_id
            // 5, buffer_id 12 and queue_shutdown 0.
            const int32_t map =
                AsyncMap_Create(3, "queue_id", (double)e.queue, nullptr, "buffer_id", (double)e.bufferIndex,
                                nullptr, "queue_shutdown", e.shutdown ? 1.0 : 0.0, nullptr);
            if (map >= 0) AsyncEvent_Post(map, 74);
        }
    MemMgr_Free(events);
}

void Audio_Tick()
{
    // One guard for the whole step: without a running library none of the calls below is made, and
    // a frame gives one warning instead of several.
    if (!Audio_Guard("Audio_Tick")) return;
    // Buses and effects the collector freed on its worker go here, where the
    // library lives.
    Audio_DrainReleases();
    // Comes before the steps that collect reports, so a group load finished during this tick is
    // posted in the same frame and not one later.
    Audio_CheckResult(VXAL_Tick());
    Audio_TickGroups();
    Audio_GenerateEndOfPlaybackEvents();
    Audio_GenerateQueueEvents();
    Audio_TickInputs();
    AudioVideo_Tick();
}

// =============================================================================
// [SECTION] events
// =============================================================================

void Audio_PostSystemStatus()
{
    // With -noaudio the status is "unavailable", because Audio_EngineIsAvailable then returns
    // false; the event is still posted.
    const int32_t map = AsyncMap_Create(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                        Audio_EngineIsAvailable() ? "available" : "unavailable");
    if (map >= 0) AsyncEvent_Post(map, ASYNC_EVENT_SYSTEM);
}

void Audio_PostSoundEnded(int32_t voiceId, int32_t assetIndex, bool wasStopped)
{
    const int32_t map =
        AsyncMap_Create(3, "sound_id", (double)voiceId, nullptr, "asset_id", (double)assetIndex, nullptr,
                        "was_stopped", wasStopped ? 1.0 : 0.0, nullptr);
    // A negative map means none was created, so there is nothing to post.
    if (map >= 0) AsyncEvent_Post(map, 80);
}

void Audio_PostGroupLoaded(int32_t groupId)
{
    const int32_t map =
        AsyncMap_Create(2, "type", 0.0, "audiogroup_load", "group_id", (double)groupId, nullptr);
    if (map >= 0) AsyncEvent_Post(map, 72);
}

void Audio_PostInputData(int32_t buffer, int32_t channel, int32_t length)
{
    const int32_t map = AsyncMap_Create(3, "buffer_id", (double)buffer, nullptr, "channel_index",
                                        (double)channel, nullptr, "data_len", (double)length, nullptr);
    // Unlike the other events here, this one is posted together with the buffer, not just with its
    // id in the map.
    if (map >= 0) AsyncEvent_PostWithBuffer(map, buffer, 73);
}
