// Named recursive mutexes, read-write locks and the runner's named mutexes.
//
// `Mutex` is the runner's one lock type for shared state: a POSIX mutex of the
// recursive type (the same thread may lock it again and unlocks it as often). Its
// name is kept for diagnostics only. `RWLock` is a plain POSIX read-write lock;
// the runner only ever takes it exclusively, the read side exists for
// completeness. `RWLock` is constant-initialised, so a lock with static storage
// works even for code that runs before main (the memory manager's locks).
// Both come with RAII guards, since VM_Error may throw through code that holds
// a lock.
//
// The named global mutexes (HttpMutex, DsMutex, ...) are created together by
// `Mutex_CreateGlobals`, at start-up before any thread runs; it is idempotent and
// safe to call from several threads, and `CThread::Start` calls it too, so no
// thread of the runner can see one of them missing. They are never destroyed.
#pragma once
#include <mutex>
#include <pthread.h>

class Mutex
{
  public:
    // Creates the platform mutex; a failure shows only in Lock's result.
    explicit Mutex(const char* name);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // (Re)initialises the platform mutex under a name; the platform result, 0 on
    // success. Only for a mutex that nobody holds.
    int Init(const char* name);
    // Blocks until the calling thread holds the mutex; true when that worked,
    // recursive locks included.
    bool Lock();
    bool TryLock();
    // Releases one level of holding; the platform result.
    int Unlock();
    const char* Name() const { return m_name; }

    // For std::lock_guard and friends.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

  private:
    pthread_mutex_t m_mutex;
    const char* m_name;
};

// A Mutex in a block of the memory manager (null when memory ran out), and its
// release. The usual form for mutexes that outlive a scope.
Mutex* Mutex_Create(const char* name);
void Mutex_Destroy(Mutex* mutex);

class RWLock
{
  public:
    constexpr RWLock() = default;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;
    // glibc's destroy releases nothing; a lock embedded in a freed block simply
    // goes with it. Kept trivial so static locks stay valid during exit.
    ~RWLock() = default;

    int LockWrite() { return pthread_rwlock_wrlock(&m_lock); }
    int UnlockWrite() { return pthread_rwlock_unlock(&m_lock); }
    int LockRead() { return pthread_rwlock_rdlock(&m_lock); }
    int UnlockRead() { return pthread_rwlock_unlock(&m_lock); }
    void lock() { LockWrite(); }
    void unlock() { UnlockWrite(); }
    pthread_rwlock_t* Native() { return &m_lock; }

  private:
    pthread_rwlock_t m_lock = PTHREAD_RWLOCK_INITIALIZER;
};

// The C-style forms the runner's code uses on read-write locks; each returns the
// platform result.
int RWLock_Init(RWLock* lock);
int RWLock_WriteLock(RWLock* lock);
int RWLock_Unlock(RWLock* lock);

using MutexGuard = std::lock_guard<Mutex>;
using WriteGuard = std::lock_guard<RWLock>;

// ---- the runner's named mutexes --------------------------------------------
// Lock orders: "HttpMutex" before "DsMutex"; "SocketMutex" before "DsMutex".
extern Mutex* g_pHttpMutex;          // "HttpMutex": the asynchronous request list
extern Mutex* g_pDsMutex;            // "DsMutex": ds_map operations, list creation/clearing, ds_exists
extern Mutex* g_pSocketMutex;        // "SocketMutex": the socket table
extern Mutex* g_pMemoryManagerMutex; // "MemoryManagerMutex": every release of a RefString reference
extern Mutex* g_pNurseryMutex;       // "NurseryMutex": the nursery of temporary blocks
extern Mutex* g_pBufferMutex;        // "g_pBufferMutex": the frame loop, audio tick to room switch
extern Mutex* g_pBufferAllocMutex;   // "Buffer_Alloc": slots of the buffer table
extern Mutex* g_pTextureLoadMutex;   // "TextureLoadMutex": the texture-load queues
extern Mutex* g_pImGuiTextMutex;     // "g_ImGuiTextMutex": the debug overlay's text log

// Creates every named mutex above that does not exist yet. Start-up calls it
// right after MemoryManager::Init; later calls return at once.
void Mutex_CreateGlobals();
