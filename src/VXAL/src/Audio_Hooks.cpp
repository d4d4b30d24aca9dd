// The host hook tables, their stdio defaults and the library's wrappers over
// them; the log, the last-error buffer and the device-error report.
#include "VXAL/src/Audio_Hooks.h"

#include "Platform/Support_Various.h"

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace
{
// ---- the defaults ---------------------------------------------------------------
void* DefaultAlloc(size_t size)
{
    // A request for 0 bytes becomes 1, so a null result means the allocation failed and not that
    // nothing was asked for.
    return calloc(1, size ? size : 1);
}
void* DefaultAllocAligned(size_t, size_t size)
{
    return calloc(1, size ? size : 1);
}
void DefaultFree(void* block)
{
    free(block);
}

// Exactly one of the two callbacks runs, and it runs before this returns. A null path counts as a
// failed open.
void DefaultOpen(const char* path, void* context, void (*onOpened)(void*, void*), void (*onFailed)(void*))
{
    // Binary mode keeps newline translation out, so seek offsets and read counts match the bytes
    // on disk.
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (f)
        onOpened(f, context);
    else
        onFailed(context);
}
int DefaultClose(void* handle)
{
    return fclose((FILE*)handle);
}
size_t DefaultRead(void* buffer, size_t size, size_t count, void* handle)
{
    // The result counts whole items, not bytes: with 150 bytes left, size 4 and count 100 give 37.
    return fread(buffer, size, count, (FILE*)handle);
}
int DefaultSeek(void* handle, long offset, int whence)
{
    return fseek((FILE*)handle, offset, whence);
}
long DefaultTell(void* handle)
{
    return ftell((FILE*)handle);
}

void DefaultLog(int32_t, const char* text, const char*)
{
    // The text is already expanded and goes through "%s", so a percent sign in it prints as it is.
    printf("%s", text);
}

void* DefaultMutexCreate()
{
    return new (std::nothrow) std::recursive_mutex;
}
void DefaultMutexDestroy(void* m)
{
    delete (std::recursive_mutex*)m;
}
void DefaultMutexLock(void* m)
{
    ((std::recursive_mutex*)m)->lock();
}
void DefaultMutexUnlock(void* m)
{
    ((std::recursive_mutex*)m)->unlock();
}

// default_thread: a standard thread with its stop byte.
struct DefaultThread
{
    std::thread thread;
    // Written by the joining thread and read by the running one, hence atomic.
    std::atomic<uint8_t> stop{0};
};
void DefaultThreadCreate(void** out, int (*entry)(void*), void* argument)
{
    // The handle is in place before the thread runs: its loop asks for it.
    DefaultThread* t = new (std::nothrow) DefaultThread;
    *out = t;
    if (t) t->thread = std::thread([entry, argument] { entry(argument); });
}
// Raises the stop byte, waits for the entry to return, then frees the handle. The entry must poll
// its stop request or end by itself, or the wait never finishes. The delete comes last because the
// running thread still reads the byte through this handle.
void DefaultThreadJoin(void* handle)
{
    DefaultThread* t = (DefaultThread*)handle;
    if (!t) return;
    if (t->thread.joinable())
    {
        t->stop.store(1, std::memory_order_release);
        t->thread.join();
    }
    delete t;
}
void DefaultSleep(int32_t ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
bool DefaultShouldStop(void* handle)
{
    // A null handle means "keep going" here, while VXALThread::ShouldStop answers true for one and
    // never gets this far.
    return handle && ((DefaultThread*)handle)->stop.load(std::memory_order_acquire) != 0;
}

// These tables are filled by position, so their order must follow the members of the hook structs.
const AudioAllocatorHooks kDefaultAllocator{DefaultAlloc, DefaultAllocAligned, DefaultFree};
const AudioFileSystemHooks kDefaultFiles{DefaultOpen, DefaultClose, DefaultRead, DefaultSeek, DefaultTell};
const AudioLoggerHooks kDefaultLogger{DefaultLog};
const AudioMutexHooks kDefaultMutex{DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock,
                                    DefaultMutexUnlock};
const AudioThreadHooks kDefaultThread{DefaultThreadCreate, DefaultThreadJoin, DefaultSleep,
                                      DefaultShouldStop};

char s_lastError[1024];
} // namespace

VXALHooks& VXAL_Hooks()
{
    // Built on the first call, so a static object in another file can use the hooks during its own
    // construction.
    static VXALHooks hooks{kDefaultAllocator, kDefaultFiles, kDefaultLogger, kDefaultMutex, kDefaultThread};
    return hooks;
}

// ---- the installers -------------------------------------------------------------------

AudioResult VXAL_SetAllocator(const AudioAllocatorHooks* h)
{
    // Null puts the defaults back. The other installers do the same.
    if (!h) h = &kDefaultAllocator;
    // The whole table is checked before the copy, so a refused one leaves the installed one
    // untouched.
    if (!h->allocate || !h->allocateAligned || !h->release)
        return VXAL_SetError(AudioResult_NullParameter, "Required allocator function was not supplied\n");
    VXAL_Hooks().allocator = *h;
    return AudioResult_Ok;
}

AudioResult VXAL_SetFileSystem(const AudioFileSystemHooks* h)
{
    if (!h) h = &kDefaultFiles;
    if (!h->open || !h->close || !h->read || !h->seek || !h->tell)
        return VXAL_SetError(AudioResult_NullParameter, "Required filesystem function was not supplied\n");
    VXAL_Hooks().files = *h;
    return AudioResult_Ok;
}

AudioResult VXAL_SetLogger(const AudioLoggerHooks* h)
{
    if (!h) h = &kDefaultLogger;
    if (!h->log)
        return VXAL_SetError(AudioResult_NullParameter, "Required logging function was not supplied\n");
    VXAL_Hooks().logger = *h;
    return AudioResult_Ok;
}

AudioResult VXAL_SetMutexFunctions(const AudioMutexHooks* h)
{
    if (!h) h = &kDefaultMutex;
    if (!h->create || !h->destroy || !h->lock || !h->unlock)
        return VXAL_SetError(AudioResult_NullParameter, "Required mutex function was not supplied\n");
    // Only mutexes made from now on use this table; existing ones hold their own copy.
    VXAL_Hooks().mutex = *h;
    return AudioResult_Ok;
}

AudioResult VXAL_SetThreadFunctions(const AudioThreadHooks* h)
{
    if (!h) h = &kDefaultThread;
    if (!h->create || !h->join || !h->sleep || !h->shouldStop)
        return VXAL_SetError(AudioResult_NullParameter, "Required thread function was not supplied\n");
    // Running threads keep the table they were started with, but VXAL_Sleep follows this one at
    // once.
    VXAL_Hooks().thread = *h;
    return AudioResult_Ok;
}

// ---- wrappers ------------------------------------------------------------------------------

void* VXAL_Alloc(size_t size)
{
    return VXAL_Hooks().allocator.allocate(size);
}
void VXAL_Free(void* block)
{
    // A block doesn't record which table made it: the one installed now releases it. Replace the
    // allocator only while no blocks are out, or with one that can release the earlier blocks.
    if (block) VXAL_Hooks().allocator.release(block);
}

// A mutex keeps the table it was made with: a table installed later must not
// destroy what another table created.
VXALMutex::VXALMutex() : m_hooks(VXAL_Hooks().mutex), m_handle(m_hooks.create()) {}
VXALMutex::~VXALMutex()
{
    if (m_handle) m_hooks.destroy(m_handle);
}
void VXALMutex::lock()
{
    // If create returned null, lock and unlock do nothing.
    if (m_handle) m_hooks.lock(m_handle);
}
void VXALMutex::unlock()
{
    if (m_handle) m_hooks.unlock(m_handle);
}

VXALThread& VXALThread::operator=(VXALThread&& other) noexcept
{
    if (this != &other)
    {
        // The thread held so far is stopped and waited for, so a move assignment can block.
        Join();
        m_hooks = other.m_hooks;
        m_handle = other.m_handle;
        // Leaves one owner, so the thread is joined once.
        other.m_handle = nullptr;
    }
    return *this;
}
void VXALThread::Start(int (*entry)(void*), void* argument)
{
    Join();
    m_hooks = VXAL_Hooks().thread;
    // The create hook should write the handle before the entry runs, as the default does: until
    // then ShouldStop sees null and answers true.
    m_hooks.create(&m_handle, entry, argument);
}
void VXALThread::Join()
{
    if (!m_handle) return;
    m_hooks.join(m_handle);
    m_handle = nullptr;
}
bool VXALThread::ShouldStop() const
{
    return !m_handle || m_hooks.shouldStop(m_handle);
}
void VXAL_Sleep(int32_t ms)
{
    VXAL_Hooks().thread.sleep(ms);
}

bool VXAL_Finite(double v)
{
    // A finite double can still fail: 1e39 is beyond the largest float, about 3.4e38, and would
    // not survive the narrowing.
    return std::fabs(v) <= (double)FLT_MAX; // false for NaN
}

AudioResult VXAL_NotFinite()
{
    return VXAL_SetError(AudioResult_InvalidValue, "Value is not a finite number\n");
}

int64_t VXAL_SteadyNowNs()
{
    // The result moves in steps of 1000 ns, so two close readings can be equal.
    return HostClock_NowMicros() * 1000;
}

// ---- messages ---------------------------------------------------------------------------------

void VXAL_Log(int32_t level, const char* format, ...)
{
    void (*log)(int32_t, const char*, const char*) = VXAL_Hooks().logger.log;
    if (!log) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The log hook gets the expanded text, cut to 1023 characters, and the raw format beside it.
    log(level, text, format);
}

// Hands the code back so that callers can set the text and return in one statement. Don't pass
// VXAL_GetLastError() as an argument: source and destination would overlap.
AudioResult VXAL_SetError(AudioResult code, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(s_lastError, sizeof s_lastError, format, ap);
    va_end(ap);
    return code;
}

// The buffer is shared: the next error overwrites it and a success doesn't clear it, so look at
// the result code first and copy the text to keep it.
const char* VXAL_GetLastError()
{
    return s_lastError;
}
