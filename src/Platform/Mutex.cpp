// Named recursive mutexes over POSIX, and the start-up inventory of the runner's
// named mutexes.
#include "Platform/Mutex.h"

#include "Platform/MemoryManager.h"

#include <new>

// Wraps a recursive pthread mutex and fills a set of global mutex pointers from one table. The
// constructor goes through Init, and Mutex_Create runs it inside a memory manager block that
// Mutex_Destroy gives back. The global pointers stay null until Mutex_CreateGlobals has walked the
// table.
Mutex::Mutex(const char* name) : m_name(name)
{
    Init(name);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

int Mutex::Init(const char* name)
{
    // Only the pointer is kept, so the text must outlive the mutex; the table below passes string
    // literals.
    m_name = name;
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&m_mutex, &attr);
    // The attributes matter only while the mutex is initialised, so they go on success and failure
    // alike, and rc keeps the result.
    pthread_mutexattr_destroy(&attr);
    return rc;
}

bool Mutex::Lock()
{
    return pthread_mutex_lock(&m_mutex) == 0;
}
bool Mutex::TryLock()
{
    // False also covers a mutex held by another thread; the holder itself gets true and owes one
    // more Unlock.
    return pthread_mutex_trylock(&m_mutex) == 0;
}
int Mutex::Unlock()
{
    return pthread_mutex_unlock(&m_mutex);
}

Mutex* Mutex_Create(const char* name)
{
    void* mem = MemMgr_Alloc(sizeof(Mutex));
    return mem ? new (mem) Mutex(name) : nullptr;
}

void Mutex_Destroy(Mutex* mutex)
{
    if (!mutex) return;
    // Placement new built the object, so the destructor is called by hand before the block is
    // freed.
    mutex->~Mutex();
    MemMgr_Free(mutex);
}

int RWLock_Init(RWLock* lock)
{
    return pthread_rwlock_init(lock->Native(), nullptr);
}
int RWLock_WriteLock(RWLock* lock)
{
    return lock->LockWrite();
}
int RWLock_Unlock(RWLock* lock)
{
    return lock->UnlockWrite();
}

// ---- named mutexes ------------------------------------------------------------

Mutex* g_pHttpMutex = nullptr;
Mutex* g_pDsMutex = nullptr;
Mutex* g_pSocketMutex = nullptr;
Mutex* g_pMemoryManagerMutex = nullptr;
Mutex* g_pNurseryMutex = nullptr;
Mutex* g_pBufferMutex = nullptr;
Mutex* g_pBufferAllocMutex = nullptr;
Mutex* g_pTextureLoadMutex = nullptr;
Mutex* g_pImGuiTextMutex = nullptr;

namespace
{
struct NamedMutex
{
    const char* name;
    Mutex** slot;
};

const NamedMutex g_NamedMutexes[] = {
    {"HttpMutex", &g_pHttpMutex},
    {"DsMutex", &g_pDsMutex},
    {"SocketMutex", &g_pSocketMutex},
    {"MemoryManagerMutex", &g_pMemoryManagerMutex},
    {"NurseryMutex", &g_pNurseryMutex},
    {"g_pBufferMutex", &g_pBufferMutex},
    {"Buffer_Alloc", &g_pBufferAllocMutex},
    {"TextureLoadMutex", &g_pTextureLoadMutex},
    {"g_ImGuiTextMutex", &g_pImGuiTextMutex},
};

pthread_once_t g_NamedMutexesOnce = PTHREAD_ONCE_INIT;

void CreateNamedMutexes()
{
    for (const NamedMutex& m : g_NamedMutexes)
        if (!*m.slot) *m.slot = Mutex_Create(m.name);
}
} // namespace

void Mutex_CreateGlobals()
{
    // Threads arriving during the first call wait here until the table has been walked.
    pthread_once(&g_NamedMutexesOnce, CreateNamedMutexes);
}
