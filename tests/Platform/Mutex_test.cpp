// Mutexes: recursion, independence of equally named mutexes, the exclusive
// read-write lock, and the start-up inventory of named mutexes.
#include "Platform/Mutex.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Checks locking by trying it from a second thread, because a recursive mutex would let its holder
// in again and prove nothing. TryLockElsewhere joins that thread before it returns and releases
// what it got, so a test can call it repeatedly without changing the mutex. The tests cover nested
// locks, equal names, the write lock and concurrent creation of the global mutexes.
bool TryLockElsewhere(Mutex& m)
{
    bool got = false;
    std::thread(
        [&]
        {
            got = m.TryLock();
            if (got) m.Unlock();
        })
        .join();
    return got;
}

TEST(MutexTest, RecursiveLockIsFreeOnlyAfterTheLastUnlock)
{
    Mutex m("Test");
    EXPECT_TRUE(m.Lock());
    EXPECT_TRUE(m.Lock()) << "a recursive lock reports success too";
    EXPECT_FALSE(TryLockElsewhere(m));
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_FALSE(TryLockElsewhere(m)) << "one level is still held";
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_TRUE(TryLockElsewhere(m));
    EXPECT_STREQ(m.Name(), "Test");
}

TEST(MutexTest, EquallyNamedMutexesAreIndependent)
{
    // The name is a label and not a key: holding a must leave b free.
    Mutex* a = Mutex_Create("Same");
    Mutex* b = Mutex_Create("Same");
    ASSERT_TRUE(a && b);
    a->Lock();
    EXPECT_TRUE(TryLockElsewhere(*b));
    EXPECT_FALSE(TryLockElsewhere(*a));
    a->Unlock();
    Mutex_Destroy(a);
    Mutex_Destroy(b);
}

TEST(MutexTest, ReadWriteLockIsExclusiveForWriters)
{
    RWLock lock;
    EXPECT_EQ(RWLock_Init(&lock), 0);
    EXPECT_EQ(RWLock_WriteLock(&lock), 0);
    // Starts as true, so the false expected below can come only from the failed attempt.
    bool got = true;
    std::thread([&] { got = pthread_rwlock_trywrlock(lock.Native()) == 0; }).join();
    EXPECT_FALSE(got);
    EXPECT_EQ(RWLock_Unlock(&lock), 0);
    std::thread(
        [&]
        {
            got = pthread_rwlock_trywrlock(lock.Native()) == 0;
            // The thread that took the lock must also release it, before it ends.
            if (got) lock.UnlockWrite();
        })
        .join();
    EXPECT_TRUE(got);
}

TEST(MutexTest, StartUpCreatesEveryNamedMutexOnce)
{
    MemoryManager::Init();
    std::vector<std::thread> threads;
    // Four threads race through the creation, which must be safe to enter concurrently.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(Mutex_CreateGlobals);
    for (auto& t : threads)
        t.join();
    const struct
    {
        Mutex* mutex;
        const char* name;
    } named[] = {{g_pHttpMutex, "HttpMutex"},
                 {g_pDsMutex, "DsMutex"},
                 {g_pSocketMutex, "SocketMutex"},
                 {g_pMemoryManagerMutex, "MemoryManagerMutex"},
                 {g_pNurseryMutex, "NurseryMutex"},
                 {g_pBufferMutex, "g_pBufferMutex"},
                 {g_pBufferAllocMutex, "Buffer_Alloc"},
                 {g_pTextureLoadMutex, "TextureLoadMutex"},
                 {g_pImGuiTextMutex, "g_ImGuiTextMutex"}};
    for (const auto& n : named)
    {
        ASSERT_NE(n.mutex, nullptr) << n.name;
        EXPECT_STREQ(n.mutex->Name(), n.name);
    }
    // Repeating the creation must keep the pointer, since code may already hold the old mutex.
    Mutex* before = g_pDsMutex;
    Mutex_CreateGlobals();
    MemoryManager::CreateMutex();
    EXPECT_EQ(g_pDsMutex, before);
    // They are recursive like every other.
    EXPECT_TRUE(g_pHttpMutex->Lock());
    EXPECT_TRUE(g_pDsMutex->Lock());
    // Taken again with another mutex in between, so it needs two unlocks.
    EXPECT_TRUE(g_pHttpMutex->Lock());
    g_pHttpMutex->Unlock();
    g_pDsMutex->Unlock();
    g_pHttpMutex->Unlock();
}
} // namespace
